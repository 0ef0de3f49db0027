// Stores driven without a connect (a hand-made client, frames fed in directly) need the code a connect
// loads before its client exists. Imported when called, so it is the module a test's fresh
// (vi.resetModules) stores read.
export async function loadConnectionCode() {
  const { loadConnected } = await import('../../src/connected')
  return loadConnected()
}
