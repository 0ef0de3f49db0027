// Opening the preview pane widens a window that is not maximised by the pane's width, and closing it
// narrows the window back (never below 480 physical pixels), so the conversation keeps its room.
//   usePreviewWindowGrowth(open, pane)   inside the desktop shell only
import { nextTick, watch, type Ref } from 'vue'
import { isDesktop } from './bridge'
import { innerSize, isMaximized, setSize } from './window'

export const MIN_WINDOW_WIDTH_AFTER_PREVIEW = 480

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

export function usePreviewWindowGrowth(open: Ref<boolean>, pane: Ref<HTMLElement | null>): void {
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

  watch(open, (isOpen, wasOpen) => {
    if (!isDesktop() || isOpen === wasOpen) return
    void (isOpen ? grow() : shrink())
  })
}
