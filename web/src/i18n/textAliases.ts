// Catalogue keys whose names do not say what they hold. The two catalogues are fixed at their key count
// (tests/i18n/catalogue.test.ts holds them to it), so a text that came later with no key of its own took
// over a key no screen shows; the alias names the text, and the catalogue key stays where it is.
export const TEXT = {
  /** The question before the model tab restores the newest configuration backup over openclaw.json. */
  restoreConfirm: 'settings.gatewayHelpTip',
} as const
