// Ed25519 over a 32-byte secret (RFC 8032), through the web view's own crypto when it has the
// algorithm. The script library stays as the fallback only: its first use builds a base-point table
// that allocates tens of megabytes, which the page's heap then keeps. Both give the same keys and,
// Ed25519 being deterministic, the same signatures, so stored identities work with either.
//
//   publicKeyOf(secret)      the 32-byte public key
//   signWith(secret, bytes)  the 64-byte signature

import { base64UrlDecode } from './base64Url'

// PKCS #8 for an Ed25519 key (RFC 8410) is this fixed prefix followed by the secret itself.
const PKCS8_PREFIX = Uint8Array.of(0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20)

let nativeSupport: Promise<boolean> | null = null

function importSecret(secret: Uint8Array): Promise<CryptoKey> {
  const pkcs8 = new Uint8Array(PKCS8_PREFIX.length + secret.length)
  pkcs8.set(PKCS8_PREFIX)
  pkcs8.set(secret, PKCS8_PREFIX.length)
  return crypto.subtle.importKey('pkcs8', pkcs8, 'Ed25519', true, ['sign'])
}

function hasNativeEd25519(): Promise<boolean> {
  nativeSupport ??= (async () => {
    if (typeof crypto === 'undefined' || crypto.subtle === undefined) return false
    try {
      await importSecret(new Uint8Array(32))
      return true
    } catch {
      return false
    }
  })()
  return nativeSupport
}

function checkedSecret(secret: Uint8Array): Uint8Array {
  if (secret.length !== 32) throw new Error(`an Ed25519 secret has 32 bytes, not ${secret.length}`)
  return secret
}

export async function publicKeyOf(secret: Uint8Array): Promise<Uint8Array> {
  checkedSecret(secret)
  if (await hasNativeEd25519()) {
    const { x } = await crypto.subtle.exportKey('jwk', await importSecret(secret))
    if (typeof x === 'string') return base64UrlDecode(x)
  }
  const ed = await import('@noble/ed25519')
  return ed.getPublicKeyAsync(secret)
}

export async function signWith(secret: Uint8Array, message: Uint8Array): Promise<Uint8Array> {
  checkedSecret(secret)
  if (await hasNativeEd25519()) {
    const key = await importSecret(secret)
    return new Uint8Array(await crypto.subtle.sign('Ed25519', key, message as Uint8Array<ArrayBuffer>))
  }
  const ed = await import('@noble/ed25519')
  return ed.signAsync(message, secret)
}

/** Forgets what was learnt about the web view's crypto (tests swap it). */
export function resetEd25519Support(): void {
  nativeSupport = null
}
