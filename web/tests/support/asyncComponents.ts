import { flushPromises } from '@vue/test-utils'
import { vi } from 'vitest'

/** Parts of the page that load on first use (defineAsyncComponent): waits until they have rendered. */
export async function settleAsyncComponents(): Promise<void> {
  await vi.dynamicImportSettled()
  await flushPromises()
}
