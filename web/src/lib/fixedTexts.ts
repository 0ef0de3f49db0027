// Texts the UI shows word for word in every language: the gateway's users have always seen them so, and
// the catalogues (src/locales) are fixed at their key count. Collected here so a reader knows they are
// meant; any other user-visible text belongs in the catalogues.

/** The model picker's write outside the desktop application. */
export const DESKTOP_ONLY_MODEL_WRITE = '当前无法保存：请使用桌面版，并确认本机已按教程装好助手。'

/** A refused configuration write that left a backup copy. */
export function withBackupNote(error: string, backupPath: string): string {
  return `${error}（备份：${backupPath}）`
}

/** The frameless window's button tooltips; their accessible names follow the language (header.*). */
export const WINDOW_BUTTON_TITLES = { minimize: '最小化', maximize: '最大化', restore: '还原', close: '关闭' } as const
