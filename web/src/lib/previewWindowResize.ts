// The window resizing behind usePreviewWindowGrowth, loaded the first time the pane opens.
//   createPreviewWindowResizer(pane) -> { grow(), shrink() }
import { nextTick, type Ref } from 'vue'
import { innerSize, isMaximized, setSize } from './window'

export const MIN_WINDOW_WIDTH_AFTER_PREVIEW = 480

export interface PreviewWindowResizer {
  grow(): Promise<void>
  shrink(): Promise<void>
}

/** The next render, two animation frames and a zero-delay timer: the pane has its final width then. */
async function layoutSettled(): Promise<void> {
  await nextTick()
  await new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())))
  await new Promise<void>((resolve) => setTimeout(resolve, 0))
}

async function maximized(): Promise<boolean | null> {
  try {
    return await isMaximized()
  } catch {
    return null
  }
}

export function createPreviewWindowResizer(pane: Ref<HTMLElement | null>): PreviewWindowResizer {
  // The width the window was grown by, in layout pixels added as they are.
  let grownBy = 0

  async function grow(): Promise<void> {
    if ((await maximized()) !== false) return
    await layoutSettled()
    const width = Math.round(pane.value?.getBoundingClientRect().width ?? 0)
    if (width <= 0) return
    try {
      const size = await innerSize()
      grownBy = width
      await setSize(size.width + width, size.height)
    } catch {
      grownBy = 0
    }
  }

  async function shrink(): Promise<void> {
    if (grownBy === 0 || (await maximized()) !== false) return
    const width = grownBy
    grownBy = 0
    await layoutSettled()
    try {
      const size = await innerSize()
      await setSize(Math.max(MIN_WINDOW_WIDTH_AFTER_PREVIEW, size.width - width), size.height)
    } catch {
      // The window keeps its size.
    }
  }

  return { grow, shrink }
}
