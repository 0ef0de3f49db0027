// The panels the tool sidebar (settings/components/ToolSidebarHost.vue) mounts; each shows itself while
// its own store says so. Apart from registry.ts, whose settings tabs the settings panel reads.
import type { FeatureEntry } from './registry'

export const SIDEBAR: readonly FeatureEntry[] = [
  { id: 'settings', labelKey: 'settings.title', icon: 'gear', load: () => import('./settings/SettingsPanel.vue') },
]
