// The app's framework stack, set up as the app sets it up, mounting the still's markup.
import { createPinia, defineStore } from 'pinia'
import { createApp, h, ref } from 'vue'
import { createI18n, useI18n } from 'vue-i18n'
import { createRouter, createWebHistory, RouterView } from 'vue-router'

const markup = document.getElementById('app').innerHTML
const useShell = defineStore('shell', () => ({ ready: ref(true) }))
const Home = {
  setup() {
    const { t } = useI18n()
    useShell()
    return () => h('div', { innerHTML: markup, title: t('title') })
  },
}
const app = createApp({ render: () => h(RouterView) })
app.use(createPinia())
app.use(createRouter({ history: createWebHistory('/'), routes: [{ path: '/', component: Home }] }))
app.use(createI18n({ legacy: false, locale: 'en', messages: { en: { title: () => 'Tolvane' } } }))
app.mount('#app')
requestAnimationFrame(() =>
  requestAnimationFrame(() => window.webkit.messageHandlers.tolvaneFirstFrame.postMessage(performance.now())),
)
