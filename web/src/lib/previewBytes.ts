// Bytes of a previewed file: the native side answers them as base64.
//   decodeBase64(payload)  the bytes, or null when the text is not base64
//   utf8Text(bytes)        the text of a file, bad bytes replaced, never failing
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
