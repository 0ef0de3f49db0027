/** Must agree with the version compiled into the native app. */
export const APP_VERSION = '0.8.4'
