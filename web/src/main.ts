import { boot } from './boot'
import { loadLaterUiTexts } from './i18n/switchLocale'
import { reportFirstFrame } from './lib/firstFrame'
import './styles/global.css'

void boot().then(() => reportFirstFrame(() => void loadLaterUiTexts()))
