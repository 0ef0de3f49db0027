// Texts the UI shows word for word in every language: the gateway's users have always seen them so, and
// the catalogues (src/locales) are fixed at their key count. Collected here so a reader knows they are
// meant; any other user-visible text belongs in the catalogues.

/** Before the gateway's reason when the session's model could not be changed. */
export const MODEL_SWITCH_FAILED = '切换模型失败：'
