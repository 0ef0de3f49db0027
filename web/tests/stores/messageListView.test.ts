import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { resetWorkspaceIdentityForTests, useMessageListViewStore, useWorkspaceIdentity } from '../../src/stores/messageListView'
import { usePreviewStore } from '../../src/stores/preview'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'
import { settle } from '../support/gateway'

beforeEach(() => {
  setActivePinia(createPinia())
  resetWorkspaceIdentityForTests()
})

afterEach(() => removeBridge())

describe('selection and following', () => {
  it('follows the newest line until a line is chosen', () => {
    const view = useMessageListViewStore()
    expect(view.getSelectedIndex(0)).toBeNull()
    expect(view.getSelectedIndex(5)).toBe(4)
    view.selectLine(2, 5)
    expect(view.followLatest).toBe(false)
    expect(view.getSelectedIndex(9)).toBe(2)
    // The list shrank under the selection.
    expect(view.getSelectedIndex(2)).toBe(1)
    view.selectLine(40, 5)
    expect(view.explicitIndex).toBe(4)
    view.selectLine(-3, 0)
    expect(view.explicitIndex).toBe(0)
    view.setFollowLatest(true)
    expect(view.explicitIndex).toBeNull()
    expect(view.getSelectedIndex(9)).toBe(8)
  })

  it('starts over for a new session and clears the file preview', async () => {
    const view = useMessageListViewStore()
    const preview = usePreviewStore()
    await preview.openUrl('https://x.test/a.png')
    view.selectLine(1, 3)
    view.setShowDiagnosticMessages(true)
    view.resetForNewSession()
    expect(view.followLatest).toBe(true)
    expect(view.explicitIndex).toBeNull()
    expect(preview.isOpen).toBe(false)
    // Diagnostics are the user's choice for the page.
    expect(view.showDiagnosticMessages).toBe(true)
  })
})

describe('workspace identity', () => {
  it('names the roles after one read, and keeps the defaults when it fails', async () => {
    const bridge = installBridge(new FakeBridge(() => ({ ok: true, aiName: 'Nova', userName: '  ' })))
    const identity = useWorkspaceIdentity()
    expect(identity.roleLabel('assistant')).toBe('ASSISTANT')
    await identity.loadIdentity()
    await identity.loadIdentity()
    expect(bridge.keys()).toEqual(['read_workspace_identity'])
    expect(identity.roleLabel('assistant')).toBe('Nova')
    expect(identity.roleLabel('user')).toBe('USER')
    expect(identity.roleLabel('tool')).toBe('TOOL')
  })

  it('does not ask again after a failure', async () => {
    const bridge = installBridge(
      new FakeBridge(() => {
        throw 'Command read_workspace_identity is not available in this build'
      }),
    )
    const identity = useWorkspaceIdentity()
    await identity.loadIdentity()
    await identity.loadIdentity()
    await settle(5)
    expect(bridge.calls).toHaveLength(1)
    expect(identity.roleLabel('user')).toBe('USER')
  })
})
