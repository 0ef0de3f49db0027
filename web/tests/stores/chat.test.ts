import { describe, expect, it, onTestFinished, vi } from 'vitest'
import { count } from '../support/connectedPage'
import { GatewayFailure, settle, until } from '../support/gateway'
import { MAIN, assistant, chatEvent, connectedChat, useChatTestSetup, user } from '../support/chatFixture'
import { FakeBridge, installBridge, removeBridge } from '../support/fakeBridge'

useChatTestSetup()

describe('a message round trip', () => {
  it('shows the message at once, streams the reply, and replaces both by the stored history', async () => {
    const { fake, state, chat, held, release, view, actions, lines } = await connectedChat({ history: [user('earlier'), assistant('ok')] })
    view.setFollowLatest(false)
    held.add('chat.send')
    chat.draft = '  hello there  '
    const sent = actions.sendMessage()
    await until(() => fake.methods().includes('chat.send'), 'chat.send')

    const params = fake.last('chat.send')!.params
    expect(params).toEqual({ sessionKey: MAIN, message: 'hello there', deliver: false, idempotencyKey: expect.any(String) })
    expect(chat.draft).toBe('')
    expect(chat.composerPhase).toBe('sending')
    expect(chat.runId).toBe(params.idempotencyKey)
    expect(chat.messages.at(-1)).toMatchObject({ role: 'user', text: 'hello there', _tolvaneOptimistic: params.idempotencyKey })
    expect(view.followLatest).toBe(true)

    release('chat.send')
    await sent
    expect(chat.composerPhase).toBe('waiting')
    expect(lines.streamingLine.value).toMatchObject({ role: 'assistant', streaming: true, text: 'shell.streaming' })

    chatEvent(fake, { state: 'delta', runId: 'run-1', message: assistant('Hel') })
    await until(() => chat.streamText === 'Hel', 'the first delta')
    expect(chat.runId).toBe('run-1')
    expect(chat.composerPhase).toBe('streaming')

    state.history = [user('earlier'), assistant('ok'), user('hello there'), assistant('Hello!')]
    vi.advanceTimersByTime(2500)
    chatEvent(fake, { state: 'final', runId: 'run-1', message: assistant('ignored') })
    await until(() => count(fake, 'chat.history') === 2, 'the reload')
    await settle(20)
    expect(chat.runId).toBeNull()
    expect(chat.streamText).toBeNull()
    expect(lines.streamingLine.value).toBeNull()
    expect(chat.lastCompletedRunDurationMs).toBe(2500)
    expect(chat.lastCompletedRunAtMs).toBe(Date.now())
    expect(chat.messages).toEqual(state.history)
    expect(lines.messageLines.value.map((line) => line.text)).toEqual(['earlier', 'ok', 'hello there', 'Hello!'])
  })

  it('re-renders only the streaming line while a reply streams', async () => {
    const { fake, chat, lines } = await connectedChat({ history: [user('q'), assistant('a')] })
    const stored = lines.messageLines.value
    chatEvent(fake, { state: 'delta', runId: 'r', message: assistant('A') })
    await until(() => chat.streamText === 'A')
    const first = lines.streamingLine.value
    chatEvent(fake, { state: 'delta', runId: 'r', message: assistant('AB') })
    await until(() => chat.streamText === 'AB')
    expect(lines.messageLines.value).toBe(stored)
    expect(lines.streamingLine.value).not.toBe(first)
    expect(lines.streamingLine.value).toMatchObject({ key: first!.key, text: 'AB', listText: 'AB' })
  })

  it('keeps the text through cumulative, stale and incremental deltas', async () => {
    const { fake, chat } = await connectedChat()
    for (const text of ['The', 'The cat', 'The', ' sat']) chatEvent(fake, { state: 'delta', runId: 'r', message: assistant(text) })
    await until(() => chat.streamText === 'The cat sat', 'the merged text')
  })

  it('starts a run from a delta that arrives while idle, and ignores late deltas of a finished run', async () => {
    const { fake, chat } = await connectedChat()
    chatEvent(fake, { state: 'delta', runId: 'r1', message: assistant('x') })
    await until(() => chat.runId === 'r1')
    expect(chat.runStartedAtMs).toBe(Date.now())
    chatEvent(fake, { state: 'final', runId: 'r1' })
    await until(() => chat.runId === null)
    chatEvent(fake, { state: 'delta', runId: 'r1', message: assistant('x and more') })
    await settle(40)
    expect(chat.runId).toBeNull()
    expect(chat.streamText).toBeNull()
  })

  it('reloads only after the send returns when the final overtakes it', async () => {
    const { fake, chat, held, release, actions } = await connectedChat()
    held.add('chat.send')
    chat.draft = 'quick'
    const sent = actions.sendMessage()
    await until(() => fake.methods().includes('chat.send'))
    chatEvent(fake, { state: 'final', runId: 'r' })
    await settle(40)
    expect(count(fake, 'chat.history')).toBe(1)
    expect(chat.runId).toBeNull()
    release('chat.send')
    await sent
    await until(() => count(fake, 'chat.history') === 2, 'the deferred reload')
  })
})

describe('ending a run', () => {
  it('clears the run and reloads on an aborted event, which ends it as stopped', async () => {
    const { fake, chat } = await connectedChat()
    chatEvent(fake, { state: 'delta', runId: 'r', message: assistant('partial') })
    await until(() => chat.runId === 'r')
    chatEvent(fake, { state: 'aborted', runId: 'r' })
    await until(() => count(fake, 'chat.history') === 2, 'the reload')
    expect(chat.runId).toBeNull()
    expect(chat.streamText).toBeNull()
    expect(chat.lastCompletedRunStopped).toBe(true)
    expect(chat.lastCompletedRunAtMs).not.toBeNull()
  })

  it('asks the gateway to abort the known run and clears it even when the gateway refuses', async () => {
    const { fake, chat, actions } = await connectedChat()
    fake.handlers['chat.abort'] = () => {
      throw new GatewayFailure('NOT_FOUND', 'no active run')
    }
    chatEvent(fake, { state: 'delta', runId: 'r', message: assistant('partial') })
    await until(() => chat.runId === 'r')
    await actions.abortRun()
    expect(fake.last('chat.abort')!.params).toEqual({ sessionKey: MAIN, runId: 'r' })
    expect(chat.runId).toBeNull()
    expect(chat.streamText).toBeNull()
    await actions.abortRun()
    expect(fake.last('chat.abort')!.params).toEqual({ sessionKey: MAIN })
  })

  it("ends a run the user stops as stopped, not with the run before it's done, and a late final keeps it so", async () => {
    const { fake, chat, actions } = await connectedChat()
    chatEvent(fake, { state: 'delta', runId: 'r1', message: assistant('first') })
    await until(() => chat.runId === 'r1')
    chatEvent(fake, { state: 'final', runId: 'r1' })
    await until(() => chat.runId === null && chat.lastCompletedRunAtMs !== null)
    expect(chat.lastCompletedRunStopped).toBe(false)
    const firstDone = chat.lastCompletedRunAtMs

    chatEvent(fake, { state: 'delta', runId: 'r2', message: assistant('second') })
    await until(() => chat.runId === 'r2')
    await actions.abortRun()
    expect(chat.runId).toBeNull()
    expect(chat.lastCompletedRunStopped).toBe(true)
    expect(chat.lastCompletedRunAtMs).toBeGreaterThanOrEqual(firstDone!)
    const stoppedAt = chat.lastCompletedRunAtMs

    chatEvent(fake, { state: 'final', runId: 'r2', message: assistant('⚠️ aborted') })
    await until(() => count(fake, 'chat.history') >= 3, 'the reload')
    expect([chat.lastCompletedRunStopped, chat.lastCompletedRunAtMs]).toEqual([true, stoppedAt])
  })

  it.each([
    ['a message', '  model overloaded  ', 'model overloaded'],
    ['a blank message', '   ', '对话出错（网关返回 error 状态）'],
    ['no message', undefined, '对话出错（网关返回 error 状态）'],
  ])('shows an error event with %s', async (_name, errorMessage, shown) => {
    const { fake, chat } = await connectedChat({ texts: 'zh' })
    chatEvent(fake, { state: 'delta', runId: 'r', message: assistant('partial') })
    await until(() => chat.runId === 'r')
    chatEvent(fake, { state: 'error', runId: 'r', ...(errorMessage === undefined ? {} : { errorMessage }) })
    await until(() => chat.lastError !== null)
    expect(chat.lastError).toBe(shown)
    expect(chat.runId).toBeNull()
    expect(count(fake, 'chat.history')).toBe(1)
  })
})

describe('a failed send', () => {
  it.each([
    ['puts the text back into an empty composer', '', '  my question '],
    ['puts the text back into a blank composer', '  ', '  my question '],
    ['keeps what the user typed meanwhile', 'next one', 'next one'],
  ])('%s', async (_name, typedMeanwhile, draftAfter) => {
    const { fake, chat, held, release, actions } = await connectedChat({ history: [user('a')] })
    held.add('chat.send')
    chat.draft = '  my question '
    const sent = actions.sendMessage()
    await until(() => fake.methods().includes('chat.send'))
    chat.draft = typedMeanwhile
    release('chat.send', new GatewayFailure('UNAVAILABLE', 'busy'))
    await sent
    expect(chat.messages).toEqual([user('a')])
    expect(chat.runId).toBeNull()
    expect(chat.sending).toBe(false)
    expect(chat.lastError).toBe('gatewayErr.withDetail')
    expect(chat.draft).toBe(draftAfter)
  })
})

describe('composer files', () => {
  const file = (name: string, size: number, type = '') => ({ name, size, type }) as File

  it('skips empty files silently and oversized files with a message', async () => {
    const { chat, files } = await connectedChat({ texts: 'zh' })
    files.addPendingComposerFiles([file('empty.txt', 0), file('huge.iso', 60_000_000), file('notes.txt', 10), null])
    expect(files.pendingComposerFiles.map((entry) => entry.file.name)).toEqual(['notes.txt'])
    expect(files.pendingComposerFiles[0]).toMatchObject({ objectUrl: 'blob:notes.txt', includeInSend: true })
    expect(chat.lastError).toBe('huge.iso 超过 50MB，已跳过')
    files.clearPendingComposerFiles()
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:notes.txt')
    expect(files.pendingComposerFiles).toEqual([])
  })

  it('sends a non-image file by name only and keeps unmarked files for later', async () => {
    const { fake, chat, files, actions } = await connectedChat()
    files.addPendingComposerFiles([
      new File(['%PDF-1.7 body'], 'report.pdf', { type: 'application/pdf' }),
      new File(['later'], 'later.txt', { type: 'text/plain' }),
    ])
    const later = files.pendingComposerFiles[1]!
    files.setPendingIncludeInSend(later.id, false)
    await actions.sendMessage()
    const params = fake.last('chat.send')!.params
    expect(params.message).toBe(
      '---\n以下文件已随消息发送；网关当前仅将**图片**作为多模态附件传入模型，其它格式请放到工作区或通过可访问链接提供：\n- report.pdf（application/pdf）',
    )
    expect(params).not.toHaveProperty('attachments')
    expect(chat.messages.at(-1)).toMatchObject({ text: '📎report.pdf' })
    expect(files.pendingComposerFiles.map((entry) => entry.file.name)).toEqual(['later.txt'])
  })

  it('sends an image in the message in a browser', async () => {
    const { fake, chat, files, actions } = await connectedChat()
    files.addPendingComposerFiles([new File(['png-bytes'], 'shot.png', { type: 'image/png' })])
    await actions.sendMessage()
    const params = fake.last('chat.send')!.params
    expect(params.message).toBe('（图片附件）')
    expect(params.attachments).toEqual([{ type: 'image', mimeType: 'image/png', fileName: 'shot.png', content: btoa('png-bytes') }])
    expect(chat.messages.at(-1)).toMatchObject({ text: '（图片附件） 📎shot.png' })
  })

  it('stops the send with the native text when the attachment cannot be saved', async () => {
    const { fake, chat, files, actions } = await connectedChat()
    // The desktop side from here on: the connection above stays the fake's.
    installBridge(
      new FakeBridge((key) => {
        if (key === 'save_chat_attachment') throw 'Command save_chat_attachment is not available in this build'
        return null
      }),
    )
    onTestFinished(removeBridge)
    chat.draft = 'look at this'
    files.addPendingComposerFiles([new File(['png-bytes'], 'shot.png', { type: 'image/png' })])
    await actions.sendMessage()
    expect(fake.methods()).not.toContain('chat.send')
    expect(chat.lastError).toBe('Command save_chat_attachment is not available in this build')
    expect(chat.draft).toBe('look at this')
    expect(files.pendingComposerFiles).toHaveLength(1)
    expect(chat.runId).toBeNull()
  })
})

describe('guards', () => {
  it('sends nothing without text or files, while a run is busy, or without a connection', async () => {
    const { fake, chat, gateway, actions } = await connectedChat()
    chat.draft = '   '
    await actions.sendMessage()
    chatEvent(fake, { state: 'delta', runId: 'r', message: assistant('x') })
    await until(() => chat.runId === 'r')
    chat.draft = 'while busy'
    await actions.sendMessage()
    chatEvent(fake, { state: 'final', runId: 'r' })
    await until(() => chat.runId === null)
    gateway.disconnect()
    await actions.sendMessage()
    expect(fake.methods()).not.toContain('chat.send')
    expect(chat.draft).toBe('while busy')
  })
})
