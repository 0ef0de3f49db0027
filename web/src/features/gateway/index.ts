// The gateway area's public face: the local gateway's settings, shown as a tab of the settings dialog
// (features/registry.ts loads GatewayPanel.vue). Other code reads the settings through
// lib/gateway/resolveConnection, so nothing here is imported from outside yet.
export type { GatewayLocalConfig } from '@/lib/desktop/api'
