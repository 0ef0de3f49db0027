import { afterEach, describe, expect, it, vi } from 'vitest'
import { publicKeyOf, resetEd25519Support, signWith } from '../../src/lib/ed25519'

const hex = (text: string) => Uint8Array.from(Buffer.from(text, 'hex'))
const hexOf = (bytes: Uint8Array) => Buffer.from(bytes).toString('hex')

// RFC 8032, 7.1, tests 1 and 2.
const VECTORS = [
  {
    secret: '9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60',
    publicKey: 'd75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a',
    message: '',
    signature:
      'e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b',
  },
  {
    secret: '4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb',
    publicKey: '3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c',
    message: '72',
    signature:
      '92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00',
  },
]

// The web view's crypto without Ed25519, as older engines have it.
function withoutNativeEd25519() {
  const subtle = crypto.subtle
  const importKey = subtle.importKey.bind(subtle)
  vi.spyOn(subtle, 'importKey').mockImplementation(((format: any, data: any, algorithm: any, ...rest: any[]) =>
    algorithm === 'Ed25519'
      ? Promise.reject(new DOMException('unsupported', 'NotSupportedError'))
      : (importKey as any)(format, data, algorithm, ...rest)) as typeof subtle.importKey)
}

afterEach(() => {
  vi.restoreAllMocks()
  resetEd25519Support()
})

describe('Ed25519', () => {
  it.each([
    ['the web view crypto', () => {}],
    ['the script fallback', withoutNativeEd25519],
  ])('with %s gives the reference keys and signatures', async (_, setUp) => {
    setUp()
    for (const vector of VECTORS) {
      expect(hexOf(await publicKeyOf(hex(vector.secret)))).toBe(vector.publicKey)
      expect(hexOf(await signWith(hex(vector.secret), hex(vector.message)))).toBe(vector.signature)
    }
  })

  it('refuses a secret that is not 32 bytes instead of signing with it', async () => {
    await expect(signWith(new Uint8Array(31), new Uint8Array(1))).rejects.toThrow(/32 bytes, not 31/)
    await expect(publicKeyOf(new Uint8Array(64))).rejects.toThrow(/32 bytes, not 64/)
  })
})
