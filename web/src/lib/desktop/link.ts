// Opening links in the user's browser from inside the application (a new tab in a plain browser).
//   isHttpLink(text)        an http(s) address, any letter case, blanks around allowed
//   openExternalLink(url)   true when opened, false for a blank address; rejects when the native side fails
import { uiText } from '../uiText'
import { isDesktop } from '../bridge'
import { invokeCommand } from './commands'
import { isRecord } from '../isRecord'
import { nativeResultErrorText } from './errors'

export function isHttpLink(text: string): boolean {
  return /^https?:\/\//i.test(text.trim())
}

export async function openExternalLink(url: string): Promise<boolean> {
  const address = url.trim()
  if (address === '') return false
  if (isDesktop()) {
    const result = await invokeCommand('shell_open_external_url', { url: address })
    if (!isRecord(result) || result.ok !== true) {
      throw new Error(nativeResultErrorText(result) || uiText('openExternal.errOpenFailed'))
    }
    return true
  }
  window.open(address, '_blank', 'noopener,noreferrer')
  return true
}
