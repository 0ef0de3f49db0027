// The settings area's public face. It is the generic host: the dialog lists the settings tabs of
// features/registry.ts and mounts their panels, and owns no tab of its own. It is opened through the
// local settings store (stores/localSettings.ts) and mounted by the tool sidebar.
export type { SettingsTab } from '@/features/registry'
