// The sign-in area's public face: the MiniMax sign-in the first-run wizard's model screen starts and shows.
export { default as SignInPanel } from './SignInPanel.vue'
export { OAUTH_PROGRESS_EVENT, useMiniMaxSignInStore, type SignInHost, type SignInState } from './stores/miniMaxSignIn'
