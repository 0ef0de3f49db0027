// The catalogues come in two parts. The first screen's texts ride with the entry; the later part
// holds the namespaces of screens that never show in the first frame (settings, the first-run
// wizard, channels, scheduling, skills, the doctor, updates, backups, the preview pane, the slash
// command picker, the session history...) and is fetched right after that frame; a screen loaded on
// first use that shows them waits for it (withLaterTexts). A namespace that the chat screen may show
// without that wait must not be named here. A namespace not named here stays in the first part, so
// a new one can only cost bytes, never a missing text.
export const LATER_NAMESPACES: readonly string[] = [
  'about',
  'approval',
  'chatLineLib',
  'chatMsgFmt',
  'aiProvider',
  'appUpdate',
  'backup',
  'channel',
  'clawhubApi',
  'cron',
  'doctor',
  'generalSettings',
  'preview',
  'sessionHistory',
  'settings',
  'skills',
  'slash',
  'usageStats',
  'wizard',
]

export type CataloguePart = 'first' | 'later'

/** The namespaces of `catalogue` that belong to `part`, in their order. */
export function cataloguePart(catalogue: Record<string, unknown>, part: CataloguePart): Record<string, unknown> {
  const later = part === 'later'
  return Object.fromEntries(Object.entries(catalogue).filter(([name]) => LATER_NAMESPACES.includes(name) === later))
}
