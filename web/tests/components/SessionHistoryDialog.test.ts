import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import SessionHistoryDialog from '../../src/components/SessionHistoryDialog.vue'
import { i18n } from '../../src/i18n'
import { connectUiText } from '../../src/lib/uiText'
import type { SessionRow } from '../../src/stores/session'
import { freshPinia, mountInApp } from '../support/frame'

let wrapper: VueWrapper | undefined

const ROWS: SessionRow[] = [
  { key: 'agent:main:main', label: 'main', lastActiveAt: 1_700_000_000_000 },
  { key: 'agent:main:cron:weekly', label: 'Weekly digest', lastActiveAt: 1_700_000_500_000 },
  { key: 'agent:main:old', label: 'Old talk (closed)', localOnly: true },
  { key: 'agent:main:whatsapp:direct:+15550001', lastActiveAt: 1_700_000_100_000 },
]

async function mountDialog(open = true, rows = ROWS) {
  wrapper = mountInApp(SessionHistoryDialog, freshPinia(), {
    props: { open, rows, activeSessionKey: 'agent:main:main' },
  })
  await flushPromises()
  return wrapper
}

function labels(): string[] {
  return [...document.querySelectorAll('.history-label')].map((label) => label.childNodes[0]?.textContent?.trim() ?? '')
}

beforeEach(() => {
  i18n.global.locale.value = 'en'
  connectUiText(i18n.global)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  connectUiText(null)
  document.body.innerHTML = ''
})

describe('session history', () => {
  it('lists newest activity first with badges, keys and times', async () => {
    await mountDialog()
    expect(labels()).toEqual(['Weekly digest', 'WhatsApp +15550001', 'agent:main', 'Old talk (closed)'])
    expect([...document.querySelectorAll('.history-badge')].map((badge) => badge.textContent?.trim())).toEqual([
      'Current',
      'Closed',
    ])
    expect(document.querySelectorAll('.history-key')[0]?.textContent).toBe('agent:main:cron:weekly')
    expect(document.querySelectorAll('.history-time')[3]?.textContent).toBe('No recent activity')
    expect(document.querySelector('.history-count')?.textContent).toBe('4 sessions')
  })

  it('searches labels, keys and raw labels, and says when nothing matches', async () => {
    const dialog = await mountDialog()
    const input = document.querySelector<HTMLInputElement>('.history-search input')!
    input.value = '  WHATSAPP '
    input.dispatchEvent(new Event('input'))
    await flushPromises()
    expect(labels()).toEqual(['WhatsApp +15550001'])
    input.value = 'cron:week'
    input.dispatchEvent(new Event('input'))
    await flushPromises()
    expect(labels()).toEqual(['Weekly digest'])
    input.value = 'nothing like it'
    input.dispatchEvent(new Event('input'))
    await flushPromises()
    expect(document.querySelector('.history-empty')?.textContent).toBe('No matching sessions found.')
    await dialog.setProps({ open: false })
    await dialog.setProps({ open: true })
    expect(document.querySelector<HTMLInputElement>('.history-search input')!.value).toBe('')
  })

  it('selects a row, and closes by its button or the backdrop', async () => {
    const dialog = await mountDialog()
    document.querySelectorAll<HTMLElement>('.history-row')[1]!.click()
    document.querySelector<HTMLElement>('.history-close')!.click()
    document.querySelector<HTMLElement>('.history-backdrop')!.click()
    document.querySelector<HTMLElement>('.history-dialog')!.click()
    expect(dialog.emitted('select')).toEqual([['agent:main:whatsapp:direct:+15550001']])
    expect(dialog.emitted('close')).toHaveLength(2)
  })

  it('shows nothing while closed', async () => {
    await mountDialog(false)
    expect(document.querySelector('.history-dialog')).toBeNull()
  })

  it('keeps Tab inside while open and gives the keyboard back to the opener on close', async () => {
    const opener = document.createElement('button')
    document.body.append(opener)
    opener.focus()
    const dialog = await mountDialog(false)
    await dialog.setProps({ open: true })
    await flushPromises()
    const panel = document.querySelector<HTMLElement>('.history-dialog')!
    const focusable = [...panel.querySelectorAll<HTMLElement>('button, input')]
    expect(document.activeElement).toBe(panel.querySelector('input'))

    focusable.at(-1)!.focus()
    panel.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true }))
    expect(document.activeElement).toBe(focusable[0])
    panel.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true, cancelable: true }))
    expect(document.activeElement).toBe(focusable.at(-1))

    await dialog.setProps({ open: false })
    await flushPromises()
    expect(document.activeElement).toBe(opener)
  })
})
