import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reportFirstFrame } from '../../src/lib/firstFrame'

describe('reportFirstFrame', () => {
  let frames: FrameRequestCallback[]

  beforeEach(() => {
    frames = []
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback))
  })

  afterEach(() => {
    vi.unstubAllGlobals()
    delete window.webkit
  })

  function runNextFrame(): void {
    frames.shift()?.(0)
  }

  it('posts the time to the handler only after the second frame', () => {
    const postMessage = vi.fn()
    window.webkit = { messageHandlers: { tolvaneFirstFrame: { postMessage } } }

    reportFirstFrame()
    runNextFrame()
    expect(postMessage).not.toHaveBeenCalled()
    runNextFrame()

    expect(postMessage).toHaveBeenCalledOnce()
    expect(typeof postMessage.mock.calls[0]?.[0]).toBe('number')
  })

  it.each([
    ['no webkit object', undefined],
    ['no message handlers', {}],
    ['no first-frame handler', { messageHandlers: {} }],
  ])('does nothing with %s', (_name, webkit) => {
    if (webkit) window.webkit = webkit
    reportFirstFrame()
    expect(() => {
      runNextFrame()
      runNextFrame()
    }).not.toThrow()
  })
})
