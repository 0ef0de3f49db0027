// A part of the page fetched on first use.
//   loadOnce(load) -> a function that runs `load` on its first call and hands every later call the same
//   promise; a load that failed (a page whose server went away) is forgotten, so the next call tries again.

export function loadOnce<T>(load: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | null = null
  return () => {
    if (pending === null) {
      const attempt = load()
      pending = attempt
      attempt.catch(() => {
        if (pending === attempt) pending = null
      })
    }
    return pending
  }
}
