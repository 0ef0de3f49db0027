import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { i18n } from '../../../src/i18n'
import {
  chatListText,
  chatMessageKey,
  stripChannelEnvelope,
  toChatLine,
} from '../../../src/lib/chat/chatLine'
import { findEmbeddedDataImage } from '../../../src/lib/chat/embeddedImage'
import { connectUiText } from '../../../src/lib/uiText'

beforeAll(() => {
  i18n.global.locale.value = 'en'
  connectUiText(i18n.global)
})

afterAll(() => connectUiText(null))

describe('toChatLine', () => {
  it.each([
    ['a tool message with one text item', { role: 'tool', content: [{ type: 'text', text: 'ls done' }] }, 'system', 'ls done'],
    ['an upper-case role', { role: 'ASSISTANT', text: 'hi' }, 'assistant', 'hi'],
    ['text items joined, other items skipped', { role: 'user', content: [{ type: 'text', text: 'a' }, { type: 'image' }, { type: 'text', text: 'b' }] }, 'user', 'ab'],
    ['a plain string', 'just text', 'system', 'just text'],
    ['a number', 42, 'system', '42'],
  ])('%s', (_name, message, role, text) => {
    const line = toChatLine(message)
    expect(line.role).toBe(role)
    expect(line.text).toBe(text)
  })

  it('describes an assistant message that carries only model metadata', () => {
    expect(toChatLine({ role: 'assistant', content: [], model: 'gpt-x' }).text).toBe(
      '[assistant·meta-only] model=gpt-x (no text body)',
    )
    expect(toChatLine({ role: 'assistant', text: ' ', provider: 'p', model: 'm', api: 'a' }).text).toBe(
      '[assistant·meta-only] provider=p, api=a, model=m (no text body)',
    )
  })

  it('names up to six members of a message without text', () => {
    expect(toChatLine({ role: 'system', content: [] }).text).toBe('[system·no-text] (No common text fields)')
    const many = { role: 'user', a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7 }
    expect(toChatLine(many).text).toBe('[system·no-text] (Fields: a, b, c, d, e, f…)')
  })

  it('labels the local time of day', () => {
    const at = new Date(2026, 0, 2, 7, 5).getTime()
    expect(toChatLine({ role: 'user', text: 'x', timestamp: at }).timeLabel).toBe('07:05')
    expect(toChatLine({ role: 'user', text: 'x' }).timeLabel).toBeUndefined()
  })

  it('strips the channel envelope of user messages only', () => {
    const text = 'System: [2026-01-02 10:00] WhatsApp[+4912345]\n[msg:ABC123]\n\nhello there'
    expect(toChatLine({ role: 'user', text }).text).toBe('hello there')
    expect(toChatLine({ role: 'assistant', text }).text).toBe(text)
  })
})

describe('stripChannelEnvelope', () => {
  it.each([
    ['header and message id', 'System: [t] Feishu[ou_1]\r\n[msg:9]\r\nhi', 'hi'],
    ['header only', 'system: [t] lark[x]\nhi\nthere', 'hi\nthere'],
    ['no header', 'hello\n[msg:1]', 'hello\n[msg:1]'],
    ['header and nothing after it', 'System: [t] WeChat[x]\n[msg:1]\n', 'System: [t] WeChat[x]\n[msg:1]\n'],
    ['another channel', 'System: [t] Slack[x]\nhi', 'System: [t] Slack[x]\nhi'],
  ])('%s', (_name, text, expected) => {
    expect(stripChannelEnvelope(text)).toBe(expected)
  })
})

describe('chatListText', () => {
  it('lists 900 characters whole and cuts 901 to 900 plus the note', () => {
    const exact = 'a'.repeat(900)
    expect(chatListText(exact)).toBe(exact)
    expect(chatListText(`${exact}b`)).toBe(`${exact}\n(901 chars total — truncated in list; click to view full text in preview)`)
  })

  it.each([
    ['blank', '   ', ''],
    ['short text, trimmed', '  hi  ', 'hi'],
    ['a JSON model list', JSON.stringify({ models: [1, 2, 3] }), /^\[Config JSON\] Model list with 3 entries/],
    ['a JSON api entry', JSON.stringify({ api: 'openai', models: [] }), /^\[Config JSON\] api=openai, 0 models/],
    ['an openclaw.json', JSON.stringify({ meta: {}, wizard: {}, models: { mode: 'merge', providers: {} } }), /^\[openclaw\.json config\]/],
    ['a configuration snapshot', JSON.stringify({ wizard: {}, auth: {}, models: {} }), /^\[OpenClaw config snapshot\]/],
    ['JSON of another shape stays', '{"a":1}', '{"a":1}'],
    ['broken JSON stays', '{not json', '{not json'],
    ['an embedded image', `see data:image/png;base64,${'A'.repeat(40)}`, /^\[Image\] Embedded Base64 image/],
  ])('%s', (_name, text, expected) => {
    if (typeof expected === 'string') expect(chatListText(text)).toBe(expected)
    else expect(chatListText(text)).toMatch(expected)
  })
})

describe('findEmbeddedDataImage', () => {
  it.each([
    ['a 20-character payload', 'data:image/png;base64,' + 'A'.repeat(20), null],
    ['a 24-character payload', 'data:image/png;base64,' + 'A'.repeat(24), { mimeType: 'image/png', defaultFileName: 'image.png' }],
    ['upper-case jpeg, white space removed', 'DATA:IMAGE/JPEG;base64,AAAA AAAA\nAAAAAAAAAAAAAAAA', { mimeType: 'image/jpeg', base64Payload: 'A'.repeat(24), defaultFileName: 'image.jpg' }],
    ['svg', 'data:image/svg+xml;base64,' + 'B'.repeat(30), { defaultFileName: 'image.svg' }],
    ['an unknown type', 'data:image/x-icon;base64,' + 'B'.repeat(30), { defaultFileName: 'image.png' }],
  ])('%s', (_name, text, expected) => {
    const found = findEmbeddedDataImage(text)
    if (expected === null) expect(found).toBeNull()
    else expect(found).toMatchObject(expected)
  })
})

describe('chatMessageKey', () => {
  it('keeps a message key across appends and tells optimistic messages apart', () => {
    const list: unknown[] = [{ role: 'user', text: 'a' }, { role: 'assistant', id: 'm2', text: 'b' }]
    const before = list.map(chatMessageKey)
    const after = [...list, { role: 'user', text: 'c', _tolvaneOptimistic: 'k1' }].map(chatMessageKey)
    expect(after.slice(0, 2)).toEqual(before)
    expect(after[2]).toBe('opt:k1')
    expect(new Set(after).size).toBe(3)
  })
})
