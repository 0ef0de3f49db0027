// Opening the preview pane widens a window that is not maximised by the pane's width, and closing it
// narrows the window back (never below 480 physical pixels), so the conversation keeps its room.
//   usePreviewWindowGrowth(open, pane)   inside the desktop shell only
import { watch, type Ref } from 'vue'
import { isDesktop } from './bridge'
import { loadOnce } from './loadOnce'

export function usePreviewWindowGrowth(open: Ref<boolean>, pane: Ref<HTMLElement | null>): void {
  // The resizing loads with the first opening; openings and closings still run in their order. A failed
  // load leaves the window as it is and is tried again next time.
  const loaded = loadOnce(() =>
    import('./previewWindowResize').then((module) => module.createPreviewWindowResizer(pane)),
  )

  watch(open, (isOpen, wasOpen) => {
    if (!isDesktop() || isOpen === wasOpen) return
    void loaded().then(
      (resize) => (isOpen ? resize.grow() : resize.shrink()),
      () => {},
    )
  })
}
