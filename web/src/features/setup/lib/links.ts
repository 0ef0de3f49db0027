// Pages the wizard opens in the user's browser.
export const INSTALL_GUIDE_URL = 'https://docs.openclaw.ai/start/wizard'
export const NODE_DOWNLOAD_URL = 'https://nodejs.org/en/download'
