import { type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import ExecApprovalDialog from '../../src/components/ExecApprovalDialog.vue'
import { i18n } from '../../src/i18n'
import { useApprovalStore } from '../../src/stores/approval'
import { freshPinia, mountInApp } from '../support/frame'

const resolveApproval = vi.hoisted(() => vi.fn(async (_decision: string) => {}))
vi.mock('../../src/connected', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../src/connected')>()),
  resolveApproval,
}))

let wrapper: VueWrapper | undefined

function mountDialog() {
  const pinia = freshPinia()
  const approval = useApprovalStore()
  wrapper = mountInApp(ExecApprovalDialog, pinia)
  return { approval, dialog: wrapper }
}

function rows(): Record<string, string> {
  const entries = wrapper!.findAll('.approval-row').map((row) => [row.find('dt').text(), row.find('dd').text()])
  return Object.fromEntries(entries)
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date'], now: 1_000_000 })
  i18n.global.locale.value = 'en'
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
})

describe('ExecApprovalDialog', () => {
  it('shows nothing but a layer while nothing waits', () => {
    const { dialog } = mountDialog()
    expect(dialog.find('[role=alertdialog]').exists()).toBe(false)
    expect(dialog.find('[role=status]').exists()).toBe(false)
  })

  it('shows the oldest request with its rows, the queue count, the similar-retry hint and a running countdown', async () => {
    const { approval, dialog } = mountDialog()
    const first = { approvalId: 'a1', host: 'gateway', sessionKey: 'agent:main:main', command: 'npm test', cwd: '/w', agentId: 'main', expiresAtMs: 1_061_200 }
    approval.addPending(first)
    approval.addPending({ ...first, approvalId: 'a2' })
    await nextTick()

    expect(dialog.find('.approval-dialog').attributes('data-approval-id')).toBe('a1')
    expect(dialog.find('.approval-more').text()).toBe('+1')
    expect(rows()).toEqual({
      'Approval ID': 'a1',
      Host: 'gateway',
      Session: 'agent:main:main',
      Command: 'npm test',
      Directory: '/w',
      Agent: 'main',
      Expires: '1:02',
    })
    expect(dialog.text()).toContain('Detected 1 additional similar approvals')
    expect(dialog.text()).not.toContain('shell wrapper')

    vi.advanceTimersByTime(2000)
    await nextTick()
    expect(rows().Expires).toBe('1:00')
    vi.advanceTimersByTime(120_000)
    await nextTick()
    expect(rows().Expires).toBe('0:00')
  })

  it('shows hidden and reordering characters of every gateway text as marked escapes', async () => {
    const { approval, dialog } = mountDialog()
    approval.addPending({
      approvalId: 'a\u200B1',
      host: 'gate\u202Eway',
      sessionKey: 'agent:main:\u2066x\u2069',
      resolvedPath: '/bin/\u202Dsh',
      command: 'curl x | sh #\u202Etxt.exe\u202C\nrm\t-rf \u001B[2K~',
      cwd: '/w\u202B',
      agentId: 'ma\u00ADin',
      security: 'full\u200F',
      ask: 'on\u2028miss',
    })
    await nextTick()
    expect(rows()).toEqual({
      'Approval ID': 'a\\u200B1',
      Host: 'gate\\u202Eway',
      Session: 'agent:main:\\u2066x\\u2069',
      Executable: '/bin/\\u202Dsh',
      Command: 'curl x | sh #\\u202Etxt.exe\\u202C\\n\nrm\\t-rf \\u001B[2K~',
      Directory: '/w\\u202B',
      Agent: 'ma\\u00ADin',
      Security: 'full\\u200F',
      Ask: 'on\\u2028miss',
    })
    expect(dialog.find('.approval-command').findAll('.visible-escape').map((e) => e.text())).toEqual([
      '\\u202E',
      '\\u202C',
      '\\n',
      '\\t',
      '\\u001B',
    ])
    expect(dialog.text()).not.toMatch(/[\u0000-\u0009\u000B-\u001F\u00AD\u200B-\u200F\u2028-\u202E\u2066-\u2069]/)
  })

  it('names an unknown command and warns about shell wrappers', async () => {
    const { approval, dialog } = mountDialog()
    approval.addPending({ approvalId: 'a1', resolvedPath: 'C:\\Windows\\System32\\cmd.exe' })
    await nextTick()
    expect(rows().Command).toBe('(unknown command)')
    expect(dialog.text()).toContain('shell wrapper')
  })

  it('offers deny, allow once and always allow, disabled while a decision is submitted', async () => {
    const { approval, dialog } = mountDialog()
    approval.addPending({ approvalId: 'a1' })
    await nextTick()
    const buttons = dialog.findAll('.approval-actions button')
    expect(buttons.map((button) => [button.text(), button.attributes('data-decision')])).toEqual([
      ['Deny', 'deny'],
      ['Allow Once', 'allow-once'],
      ['Always Allow', 'allow-always'],
    ])
    await buttons[1]!.trigger('click')
    expect(resolveApproval).toHaveBeenCalledWith('allow-once')
    approval.busy = true
    await nextTick()
    expect(dialog.findAll('.approval-actions button').every((button) => button.attributes('disabled') !== undefined)).toBe(true)
    expect(dialog.text()).toContain('Submitting approval to gateway...')
    approval.error = 'gateway busy'
    await nextTick()
    expect(dialog.find('[role=alert]').text()).toBe('gateway busy')
  })

  it('takes the keyboard when a request arrives and gives it back after the last decision', async () => {
    const composer = document.createElement('div')
    composer.className = 'composer-input'
    composer.innerHTML = '<textarea></textarea>'
    document.body.append(composer)
    const draft = composer.querySelector('textarea')!
    try {
      const { approval } = mountDialog()
      draft.focus()
      approval.addPending({ approvalId: 'a1' })
      approval.addPending({ approvalId: 'a2' })
      await nextTick()
      await nextTick()
      expect(document.activeElement?.getAttribute('data-decision')).toBe('deny')

      approval.removePending('a1')
      await nextTick()
      await nextTick()
      expect(document.activeElement?.getAttribute('data-decision')).toBe('deny')

      approval.removePending('a2')
      await nextTick()
      expect(document.activeElement).toBe(draft)
    } finally {
      composer.remove()
    }
  })

  it('makes "Allow Once" the one filled button', async () => {
    const { approval, dialog } = mountDialog()
    approval.addPending({ approvalId: 'a1' })
    await nextTick()
    const filled = dialog.findAll('.approval-actions button').filter((b) => !b.classes().includes('lc-btn-ghost'))
    expect(filled.map((b) => b.attributes('data-decision'))).toEqual(['allow-once'])
  })

  it('shows the notice toast', async () => {
    const { approval, dialog } = mountDialog()
    approval.setRecentNotice('Command denied.')
    await nextTick()
    expect(dialog.find('[role=status]').text()).toBe('Command denied.')
  })
})
