// Finding and driving the settings dialog's controls by what the user sees.
import { flushPromises } from '@vue/test-utils'
import { settleAsyncComponents } from '../../support/asyncComponents'

export function buttonNamed(name: string | RegExp, root: ParentNode = document.body): HTMLButtonElement {
  const found = [...root.querySelectorAll('button')].find((button) => {
    const text = (button.getAttribute('aria-label') ?? button.textContent ?? '').trim()
    return typeof name === 'string' ? text === name : name.test(text)
  })
  if (!found) throw new Error(`no button ${String(name)}`)
  return found
}

export async function click(name: string | RegExp, root?: ParentNode): Promise<void> {
  buttonNamed(name, root).click()
  // A tab shown for the first time loads its panel.
  await settleAsyncComponents()
}

export async function type(element: Element | null, value: string): Promise<void> {
  if (!(element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement)) throw new Error('no input')
  element.value = value
  element.dispatchEvent(new Event('input'))
  await flushPromises()
}

export async function choose(element: Element | null, value: string): Promise<void> {
  if (!(element instanceof HTMLSelectElement)) throw new Error('no select')
  element.value = value
  element.dispatchEvent(new Event('change'))
  await flushPromises()
}

export function text(selector: string): string {
  return document.querySelector(selector)?.textContent?.trim() ?? ''
}
