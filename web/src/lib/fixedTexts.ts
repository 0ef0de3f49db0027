// Texts the UI shows word for word in every language: the gateway's users have always seen them so, and
// the catalogues (src/locales) are fixed at their key count. Collected here so a reader knows they are
// meant; any other user-visible text belongs in the catalogues.

/** Before the gateway's reason when the session's model could not be changed. */
export const MODEL_SWITCH_FAILED = '切换模型失败：'

/** Before the schema issues of a session list or a history of the wrong shape. */
export const SESSIONS_FORMAT_ERROR = '会话列表格式异常：'
export const HISTORY_FORMAT_ERROR = '历史消息格式异常：'

/** A run that ended in the gateway's error state without a message of its own. */
export const GATEWAY_ERROR_STATE = '对话出错（网关返回 error 状态）'

/** After the name of a composer file over the size limit. */
export const FILE_TOO_LARGE_SUFFIX = ' 超过 50MB，已跳过'

/** The model picker's write outside the desktop application. */
export const DESKTOP_ONLY_MODEL_WRITE = '当前无法保存：请使用桌面版，并确认本机已按教程装好助手。'

/** A refused configuration write that left a backup copy. */
export function withBackupNote(error: string, backupPath: string): string {
  return `${error}（备份：${backupPath}）`
}

/** The frameless window's buttons. */
export const WINDOW_BUTTON_TITLES = { minimize: '最小化', maximize: '最大化', restore: '还原', close: '关闭' } as const
