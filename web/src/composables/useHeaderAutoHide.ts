// The title bar slides away when the pointer leaves it and comes back when the pointer reaches the top
// edge of the window; it stays while something in it needs reading.
import { onBeforeUnmount, onMounted, ref, watch, type Ref } from 'vue'

export const HEADER_REVEAL_ZONE_PX = 8
export const HEADER_HIDE_DELAY_MS = 1_500

export function useHeaderAutoHide(holdOpen: Readonly<Ref<boolean>>) {
  const headerVisible = ref(true)
  let hideTimer: ReturnType<typeof setTimeout> | null = null

  function cancelHide(): void {
    if (hideTimer !== null) clearTimeout(hideTimer)
    hideTimer = null
  }

  function show(): void {
    cancelHide()
    headerVisible.value = true
  }

  function scheduleHide(): void {
    if (holdOpen.value || hideTimer !== null) return
    hideTimer = setTimeout(() => {
      hideTimer = null
      if (!holdOpen.value) headerVisible.value = false
    }, HEADER_HIDE_DELAY_MS)
  }

  function onPointerMove(event: MouseEvent): void {
    if (event.clientY <= HEADER_REVEAL_ZONE_PX) show()
  }

  watch(holdOpen, (held) => {
    if (held) show()
  })

  onMounted(() => {
    document.addEventListener('mousemove', onPointerMove)
    scheduleHide()
  })

  onBeforeUnmount(() => {
    document.removeEventListener('mousemove', onPointerMove)
    cancelHide()
  })

  return { headerVisible, show, scheduleHide }
}
