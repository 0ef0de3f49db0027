// In the desktop app a click on a link to another site opens the user's browser instead of navigating the
// window away from the app.
import { onBeforeUnmount, onMounted } from 'vue'
import { useI18n } from 'vue-i18n'
import { openExternalLink } from '../lib/desktop/link'
import { externalLinkOfClick } from '../lib/linkClicks'

export function useExternalLinkClicks(enabled: boolean): void {
  const { t } = useI18n()

  function onDocumentClick(event: MouseEvent): void {
    const href = externalLinkOfClick(event, window.location.origin)
    if (href === null) return
    event.preventDefault()
    openExternalLink(href).catch(() => window.alert(t('shell.openExternalFailed')))
  }

  onMounted(() => {
    if (enabled) document.addEventListener('click', onDocumentClick, true)
  })
  onBeforeUnmount(() => document.removeEventListener('click', onDocumentClick, true))
}
