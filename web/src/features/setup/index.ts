// The set-up area's public face: the first-run wizard (HomeView loads components/FirstRunWizard.vue on
// its own) and the wizard's store, which the sign-in reports back to.
export { useFirstRunWizardStore } from './stores/firstRunWizard'
