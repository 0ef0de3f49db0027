import { createApp } from 'vue'
import App from './App.vue'
import { reportFirstFrame } from './lib/firstFrame'
import './styles/base.css'

createApp(App).mount('#app')
reportFirstFrame()
