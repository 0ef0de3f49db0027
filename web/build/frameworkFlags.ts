/**
 * The vue-i18n compile-time flags of the page: Composition API only (no global translation components
 * or directive); `built` leaves the message compiler out, for catalogues compiled at build time.
 * The start-up benchmark's framework-only page is built with the same ones.
 */
export function i18nBuildFlags(built: boolean): Record<string, boolean> {
  return {
    __VUE_I18N_FULL_INSTALL__: false,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    __INTLIFY_DROP_MESSAGE_COMPILER__: built,
  }
}
