// Start-up of the page. The order is fixed: every later step relies on the earlier ones.
//   1. (index.html) the theme pre-script darkens the first paint when it should
//   2. evaluating this module's imports creates the catalogue (i18n) and the router
//   3. persisted keys are loaded, so synchronous reads while screens are built see stored values;
//      meanwhile the catalogue of the page's language is fetched when it is not the built-in one
//   4. the app is created; store container, router and catalogue are installed in that order, and the
//      gateway's events are routed to the stores (gatewayRoutes)
//   5. <html lang> is set and, inside the application, the native side has taken the locale
//   6. mount
import { createPinia } from 'pinia'
import { createApp, type App as VueApp } from 'vue'
import App from './App.vue'
import { installGatewayRoutes } from './gatewayRoutes'
import { i18n, loadUiLocaleMessages } from './i18n'
import { currentUiLocale, syncLocaleAtBoot } from './i18n/switchLocale'
import { preloadPersistedKv } from './lib/kv'
import { connectUiText } from './lib/uiText'
import { router } from './router'

export async function boot(mountPoint: string | Element = '#app'): Promise<VueApp> {
  connectUiText(i18n.global)
  // Without the catalogue every text falls back to Chinese, which beats no page at all.
  await Promise.all([preloadPersistedKv(), loadUiLocaleMessages(currentUiLocale()).catch(() => {})])
  const app = createApp(App)
  const pinia = createPinia()
  app.use(pinia)
  installGatewayRoutes(pinia)
  app.use(router)
  app.use(i18n)
  await syncLocaleAtBoot()
  app.mount(mountPoint)
  return app
}
