// Inside the application a click on a link to another site opens the user's browser instead of
// navigating the web view away from the app.
import { isHttpLink } from './desktop/link'

type ClickInput = Pick<MouseEvent, 'defaultPrevented' | 'button' | 'target'>

/** The address to open externally for this click, or null to let the click proceed. */
export function externalLinkOfClick(event: ClickInput, pageOrigin: string): string | null {
  if (event.defaultPrevented || event.button !== 0) return null
  const target = event.target
  if (!(target instanceof Element)) return null
  const link = target.closest('a[href], area[href]')
  const href = link?.getAttribute('href')?.trim() ?? ''
  if (!isHttpLink(href) || href.startsWith(pageOrigin)) return null
  return href
}
