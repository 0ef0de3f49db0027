// jsdom has no object URLs; this stands in for them and tells which are still alive.
import { vi } from 'vitest'

export function fakeObjectUrls() {
  const alive = new Map<string, Blob>()
  let next = 0
  vi.stubGlobal('URL', Object.assign(URL, {
    createObjectURL: vi.fn((blob: Blob) => {
      next += 1
      const url = `blob:http://127.0.0.1/object-${next}`
      alive.set(url, blob)
      return url
    }),
    revokeObjectURL: vi.fn((url: string) => void alive.delete(url)),
  }))
  return alive
}
