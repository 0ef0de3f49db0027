// An image embedded in a message as a base64 data URL: the list abbreviates such texts and the preview pane
// shows the image itself.
//   findEmbeddedDataImage(text) -> {mimeType, base64Payload, defaultFileName} | null

export interface EmbeddedDataImage {
  mimeType: string
  base64Payload: string
  defaultFileName: string
}

const EMBEDDED_IMAGE = /data:(image\/[a-z0-9.+-]+);base64,([\s\r\nA-Za-z0-9+/=]+)/i
const MIN_PAYLOAD_LENGTH = 24

const FILE_NAMES: Record<string, string> = {
  'image/png': 'image.png',
  'image/jpeg': 'image.jpg',
  'image/jpg': 'image.jpg',
  'image/gif': 'image.gif',
  'image/webp': 'image.webp',
  'image/bmp': 'image.bmp',
  'image/svg+xml': 'image.svg',
}

/** The first embedded image of the text; a payload too short to be a picture does not count. */
export function findEmbeddedDataImage(text: string): EmbeddedDataImage | null {
  const match = EMBEDDED_IMAGE.exec(text)
  if (!match) return null
  const mimeType = (match[1] ?? '').toLowerCase()
  const base64Payload = (match[2] ?? '').replace(/\s+/g, '')
  if (base64Payload.length < MIN_PAYLOAD_LENGTH) return null
  return { mimeType, base64Payload, defaultFileName: FILE_NAMES[mimeType] ?? 'image.png' }
}
