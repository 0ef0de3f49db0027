import { describe, expect, it } from 'vitest'
import { isChatNoiseLine, isDiagnosticChatLine } from '../../../src/lib/chat/filters'

const ESC = '\u001b'

describe('isChatNoiseLine', () => {
  it.each([
    ['a PowerShell error record', 'user', 'oops\n    + CategoryInfo : x\n    + FullyQualifiedErrorId : Y', true],
    ['a setter exception with the squiggle line', 'assistant', 'SetValueInvocationException\n  +   ~~~~', true],
    ['a setter exception alone', 'assistant', 'SetValueInvocationException happened', false],
    ['the new-session note from the user', 'user', 'A new session was started via /new or /reset.', true],
    ['the new-session note from the assistant', 'assistant', 'A new session was started via /new or /reset.', false],
    ['the current-time note', 'user', 'Current time: 2026-01-02 10:00 UTC', true],
    ['the current-time note with more lines', 'user', 'Current time: 2026-01-02 10:00 UTC\nhello', false],
    ['the current-time note without a date', 'user', 'Current time: now UTC', false],
    ['an assistant meta-only line', 'assistant', '[assistant·meta-only] model=m (no text body)', true],
    ['a coloured Name table', 'system', `${ESC}[32;1mName${ESC}[0m\n${ESC}[32;1m----${ESC}[0m\nfoo`, true],
    ['a short coloured Version line', 'system', `${ESC}[32mVersion :${ESC}[0m 1.2`, true],
    ['a plain Name table', 'system', 'Name\n----\nfoo\nbar.baz\nsome-thing', true],
    ['a Name table of sentences', 'system', 'Name\n----\nThis is a sentence.\nAnother one here.\nok', false],
    ['a coloured Python folder listing', 'system', `${ESC}[34mScripts${ESC}[0m\n${ESC}[34mLib${ESC}[0m`, true],
    ['a bare Version line', 'system', 'Version : 5.1.2', true],
    ['a tool error JSON', 'system', '{"status":"error","tool":"exec","error":"boom"}', true],
    ['a tool error JSON from the assistant', 'assistant', '{"status":"error","tool":"exec","error":"boom"}', false],
    ['a skill description block', 'system', `---\nname: weather\ndescription: ${'x'.repeat(200)}\n---`, true],
    ['front matter followed by a heading', 'system', '---\nname: a\ndescription: b\n---\n# Title', true],
    ['front matter that is too small to matter', 'system', '---\nname: a\ndescription: b\n---\nplain', false],
    ['coloured weather output', 'system', `${ESC}[38;5;226mPartly cloudy${ESC}[0m  +12°C  ${'.'.repeat(80)}`, true],
    ['a box frame with weather words', 'system', `┌──────┐ 局部多云 ${'x'.repeat(200)}`, true],
    ['a box frame without weather words or colour', 'system', `┌──────┐ ${'x'.repeat(200)}`, false],
    ['no output', 'system', '(no output)', true],
    ['a bare version', 'system', 'v22.14.0', true],
    ['a workspace tree', 'system', 'workspace@1.0.0\n`-- lodash@4', true],
    ['a write receipt', 'system', 'done\nSuccessfully wrote 120 bytes to /tmp/x', true],
    ['an ordinary system line', 'system', 'Gateway restarted', false],
    ['an ordinary reply', 'assistant', 'Here is your answer.', false],
  ])('%s', (_name, role, text, expected) => {
    expect(isChatNoiseLine(role, text)).toBe(expected)
  })
})

describe('isDiagnosticChatLine', () => {
  const openclawPaths = Array.from({ length: 4 }, (_, i) => `C:\\Users\\me\\.openclaw\\file${i}.json`).join('\n')
  it.each([
    ['a command exit notice', 'assistant', '(Command exited with code 1)', true],
    ['a long command exit notice', 'assistant', `Command exited with code 1 ${'x'.repeat(420)}`, false],
    ['an assistant line without text', 'assistant', '[system·no-text] (Fields: a)', true],
    ['a user exec failure with the FAQ', 'user', 'Exec failed: denied. FAQ: see docs', true],
    ['a long channel-wrapped exec failure', 'user', `System: [t] Exec failed ${'x'.repeat(400)}`, true],
    ['an .openclaw path listing', 'user', `${openclawPaths}\n${'y'.repeat(400)}`, true],
    ['an .openclaw path listing as a system line', 'system', `${openclawPaths}\n${'y'.repeat(400)}`, false],
    ['a gateway setup answer with a token line', 'assistant', `Gateway 连接信息\n**Token:** abc\n${'z'.repeat(320)}`, true],
    ['a gateway setup answer without settings', 'assistant', `Gateway 连接信息\n${'z'.repeat(320)}`, false],
    ['an ordinary reply', 'assistant', 'All good.', false],
  ])('%s', (_name, role, text, expected) => {
    expect(isDiagnosticChatLine(role, text)).toBe(expected)
  })
})
