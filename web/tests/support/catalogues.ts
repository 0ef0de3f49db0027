import { loadUiLocaleMessages } from '../../src/i18n'

// Both catalogues whole, as in a page that has fetched its English one and the later parts.
await Promise.all([loadUiLocaleMessages('zh', 'all'), loadUiLocaleMessages('en', 'all')])
