// The catalogues come in two parts. The first screen's texts ride with the entry; the later part
// holds the namespaces of screens that never show in the first frame (scheduling, skills, the
// doctor, updates, backups...) and is fetched right after that frame. A namespace that a first
// screen may show (the chat, and on a fresh home the first-run wizard with its provider, sign-in
// and channel steps) must not be named here. A namespace not named here stays in the first part,
// so a new one can only cost bytes, never a missing text.
export const LATER_NAMESPACES: readonly string[] = [
  'about',
  'appUpdate',
  'backup',
  'clawhubApi',
  'cron',
  'doctor',
  'generalSettings',
  'skills',
  'usageStats',
]

export type CataloguePart = 'first' | 'later'

/** The namespaces of `catalogue` that belong to `part`, in their order. */
export function cataloguePart(catalogue: Record<string, unknown>, part: CataloguePart): Record<string, unknown> {
  const later = part === 'later'
  return Object.fromEntries(Object.entries(catalogue).filter(([name]) => LATER_NAMESPACES.includes(name) === later))
}
