// Bytes of a previewed file: the native side answers them as base64.
//   decodeBase64(payload)  the bytes, or null when the text is not base64
//   utf8Text(bytes)        the text of a file, bad bytes replaced, never failing
//   blobTypeOf(kind, mime) the type its object address gets
export function decodeBase64(payload: string): Uint8Array<ArrayBuffer> | null {
  try {
    const binary = atob(payload)
    const bytes = new Uint8Array(binary.length)
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i)
    return bytes
  } catch {
    return null
  }
}

export function utf8Text(bytes: Uint8Array): string {
  return new TextDecoder('utf-8', { fatal: false }).decode(bytes)
}

/**
 * A PDF is always typed as one, whatever the native answer says: the frame that shows it runs the
 * engine's PDF viewer with the page's origin, and any other type (text/html) would run as a page
 * there. An image keeps an image type; anything else is plain bytes.
 */
export function blobTypeOf(kind: 'pdf' | 'image', mimeType: unknown): string {
  if (kind === 'pdf') return 'application/pdf'
  const type = typeof mimeType === 'string' ? mimeType.trim().toLowerCase() : ''
  return /^image\/[a-z0-9.+-]+$/.test(type) ? type : 'application/octet-stream'
}
