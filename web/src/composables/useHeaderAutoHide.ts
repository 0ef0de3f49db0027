// The title bar slides away when the pointer leaves it and comes back when the pointer reaches the top
// edge of the window or keyboard focus enters it; it stays while something in it needs reading, and
// while the pointer or focus is inside it.
import { onBeforeUnmount, onMounted, ref, watch, type Ref } from 'vue'

export const HEADER_REVEAL_ZONE_PX = 8
export const HEADER_HIDE_DELAY_MS = 1_500

export function useHeaderAutoHide(holdOpen: Readonly<Ref<boolean>>) {
  const headerVisible = ref(true)
  let pointerInside = false
  let focusInside = false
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
    if (holdOpen.value || pointerInside || focusInside || hideTimer !== null) return
    hideTimer = setTimeout(() => {
      hideTimer = null
      if (!holdOpen.value && !pointerInside && !focusInside) headerVisible.value = false
    }, HEADER_HIDE_DELAY_MS)
  }

  function onPointerEnter(): void {
    pointerInside = true
    show()
  }

  function onPointerLeave(): void {
    pointerInside = false
    scheduleHide()
  }

  function onFocusIn(): void {
    focusInside = true
    show()
  }

  // Focus moving between the bar's own buttons is not leaving it.
  function onFocusOut(event: FocusEvent): void {
    const bar = event.currentTarget as Node | null
    const next = event.relatedTarget as Node | null
    if (bar && next && bar.contains(next)) return
    focusInside = false
    scheduleHide()
  }

  function onPointerMove(event: MouseEvent): void {
    if (event.clientY <= HEADER_REVEAL_ZONE_PX) show()
  }

  watch(holdOpen, (held) => {
    if (held) show()
    else scheduleHide()
  })

  onMounted(() => {
    document.addEventListener('mousemove', onPointerMove)
    scheduleHide()
  })

  onBeforeUnmount(() => {
    document.removeEventListener('mousemove', onPointerMove)
    cancelHide()
  })

  return { headerVisible, show, onPointerEnter, onPointerLeave, onFocusIn, onFocusOut }
}
