// Start-up benchmark marker: two animation frames after mounting, the first frame has been painted.
// `then` runs right after, for work that must not delay that frame.
export function reportFirstFrame(then?: () => void): void {
  requestAnimationFrame(() => {
    requestAnimationFrame(() => {
      window.webkit?.messageHandlers?.tolvaneFirstFrame?.postMessage(performance.now())
      then?.()
    })
  })
}
