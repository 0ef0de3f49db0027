// Start-up benchmark marker: two animation frames after mounting, the first frame has been painted.
export function reportFirstFrame(): void {
  requestAnimationFrame(() => {
    requestAnimationFrame(() => {
      window.webkit?.messageHandlers?.tolvaneFirstFrame?.postMessage(performance.now())
    })
  })
}
