// Builds main.js with the web UI's packages and the same compile-time flags as the app's build.
import { i18nBuildFlags } from '../../../web/build/frameworkFlags.ts'

const modules = new URL('../../../web/node_modules/', import.meta.url).pathname

export default {
  logLevel: 'warn',
  define: {
    ...i18nBuildFlags(true),
    // What the app's Vue plugin sets with the Options API left out.
    __VUE_OPTIONS_API__: false,
    __VUE_PROD_DEVTOOLS__: false,
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: false,
  },
  resolve: {
    alias: [
      { find: /^vue$/, replacement: `${modules}vue/dist/vue.runtime.esm-bundler.js` },
      { find: /^(pinia|vue-router|vue-i18n)$/, replacement: `${modules}$1` },
    ],
  },
  build: {
    outDir: process.env.STACK_OUT,
    emptyOutDir: false,
    copyPublicDir: false,
    rollupOptions: {
      input: new URL('main.js', import.meta.url).pathname,
      output: { entryFileNames: 'assets/stack.js' },
    },
  },
}
