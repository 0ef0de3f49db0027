import { flushPromises } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { useChannelPreinstallStore } from '../../../src/features/setup/stores/channelPreinstall'
import { useFirstRunWizardStore } from '../../../src/features/setup/stores/firstRunWizard'
import { removeBridge } from '../../support/fakeBridge'
import { heldAnswer, INSTALLED, NO_MODEL, wizardDesktop } from './wizardDesktop'

vi.mock('../../../src/stores/gateway', async (original) => ({
  ...(await original<typeof import('../../../src/stores/gateway')>()),
  scheduleGatewayConnect: vi.fn(),
}))

afterEach(() => {
  removeBridge()
})

/** Plugin installs that each stay open until the test settles them, in call order. */
async function heldInstalls() {
  const pending: Array<{ spec: string; held: ReturnType<typeof heldAnswer> }> = []
  const desktop = await wizardDesktop({
    get_open_claw_setup_status: INSTALLED,
    read_open_claw_model_config: NO_MODEL,
    openclaw_plugins_install: (args: Record<string, unknown>) => {
      const held = heldAnswer()
      pending.push({ spec: String(args.packageSpec), held })
      return held.promise
    },
  })
  await useFirstRunWizardStore().runSetupCheck()
  return { desktop, pending, channels: useChannelPreinstallStore() }
}

describe('channel plugin pre-install', () => {
  it('installs the selection in table order, one at a time, and a failure stops only its own channel', async () => {
    const { desktop, pending, channels } = await heldInstalls()
    channels.toggle('wecom')
    const run = channels.installSelected()
    await flushPromises()
    expect(channels.statuses).toEqual({ whatsapp: 'installing', wechat: 'queued', wecom: 'queued' })
    expect(pending.map((p) => p.spec)).toEqual(['@openclaw/whatsapp'])

    pending[0]?.held.settle({ ok: false, error: 'rate limited' })
    await flushPromises()
    expect(pending.map((p) => p.spec)).toEqual(['@openclaw/whatsapp', '@tencent-weixin/openclaw-weixin'])
    pending[1]?.held.fail('spawn failed')
    await flushPromises()
    pending[2]?.held.settle({ ok: true, stdout: '' })
    await run

    expect(channels.statuses).toEqual({ whatsapp: 'failed', wechat: 'failed', wecom: 'done' })
    expect(channels.busy).toBe(false)
    expect(channels.allSettled).toBe(true)
    const args = desktop.bridge.calls.filter((c) => c.key === 'openclaw_plugins_install').map((c) => c.args)
    expect(args[2]).toEqual({ packageSpec: '@wecom/wecom-openclaw-plugin', clawhubToken: null, clawhubRegistry: null })
  })

  it('offers the install again for a changed selection, without fetching a plugin it already has', async () => {
    const { pending, channels } = await heldInstalls()
    channels.toggle('wechat')
    const first = channels.installSelected()
    await flushPromises()
    pending[0]?.held.settle({ ok: true })
    await first
    expect(channels.allSettled).toBe(true)

    channels.toggle('wecom')
    expect(channels.allSettled).toBe(false)
    const second = channels.installSelected()
    await flushPromises()
    pending[1]?.held.settle({ ok: true })
    await second
    expect(pending.map((p) => p.spec)).toEqual(['@openclaw/whatsapp', '@wecom/wecom-openclaw-plugin'])

    // Deselecting forgets the outcome, so selecting again installs again.
    channels.toggle('wecom')
    expect(channels.statuses).toEqual({ whatsapp: 'done' })
  })

  it.each([
    ['nothing selected', true],
    ['a plain browser, which installs nothing', false],
  ])('%s: leaves the screen as the skip button does', async (_name, withCommand) => {
    if (withCommand) {
      await heldInstalls()
      const channels = useChannelPreinstallStore()
      channels.toggle('whatsapp')
      channels.toggle('wechat')
    } else {
      await wizardDesktop({})
      removeBridge()
    }
    await useChannelPreinstallStore().installSelected()
    expect(useFirstRunWizardStore()).toMatchObject({ screen: 'model', channelsPassed: true })
  })

  it('ignores selection changes while installing', async () => {
    const { pending, channels } = await heldInstalls()
    const run = channels.installSelected()
    await flushPromises()
    channels.toggle('whatsapp')
    expect(channels.selected).toEqual(['whatsapp', 'wechat'])
    pending[0]?.held.settle({ ok: true })
    await flushPromises()
    pending[1]?.held.settle({ ok: true })
    await run
  })
})
