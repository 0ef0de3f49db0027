import { describe, expect, it } from 'vitest'
import { externalLinkOfClick } from '../../src/lib/linkClicks'

const ORIGIN = 'tolvane://localhost'

function clickOn(markup: string, selector: string, init: { button?: number; defaultPrevented?: boolean } = {}) {
  document.body.innerHTML = markup
  const target = document.querySelector(selector)
  return { target, button: init.button ?? 0, defaultPrevented: !!init.defaultPrevented }
}

describe('externalLinkOfClick', () => {
  it.each([
    ['a link to another site', '<a href=" https://example.com/x ">x</a>', 'a', {}, 'https://example.com/x'],
    ['text inside a link', '<a href="http://example.com"><b><i>x</i></b></a>', 'i', {}, 'http://example.com'],
    ['a link to the page itself', `<a href="${ORIGIN}/about">x</a>`, 'a', {}, null],
    ['a mail link', '<a href="mailto:a@b.c">x</a>', 'a', {}, null],
    ['a relative link', '<a href="/about">x</a>', 'a', {}, null],
    ['a link without an address', '<a>x</a>', 'a', {}, null],
    ['no link at all', '<p>x</p>', 'p', {}, null],
    ['the middle button', '<a href="https://example.com">x</a>', 'a', { button: 1 }, null],
    ['a click already handled', '<a href="https://example.com">x</a>', 'a', { defaultPrevented: true }, null],
  ])('%s', (_name, markup, selector, init, expected) => {
    expect(externalLinkOfClick(clickOn(markup, selector, init), ORIGIN)).toBe(expected)
  })
})
