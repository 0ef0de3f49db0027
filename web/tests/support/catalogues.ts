import { loadUiLocaleMessages } from '../../src/i18n'

await loadUiLocaleMessages('en')
