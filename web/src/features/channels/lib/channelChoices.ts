// The chat channels whose plugins the first-run wizard offers to install ahead of linking: the plugin's
// package and the catalogue keys of its name and description.
export type ChannelChoiceId = 'whatsapp' | 'wechat' | 'wecom'

export interface ChannelChoice {
  id: ChannelChoiceId
  icon: string
  packageSpec: string
  nameKey: string
  descKey: string
}

export const CHANNEL_CHOICES: readonly ChannelChoice[] = [
  { id: 'whatsapp', icon: '💬', packageSpec: '@openclaw/whatsapp', nameKey: 'channel.whatsapp.name', descKey: 'channel.whatsapp.desc' },
  { id: 'wechat', icon: '🟢', packageSpec: '@tencent-weixin/openclaw-weixin', nameKey: 'channel.wechat.name', descKey: 'channel.wechat.desc' },
  { id: 'wecom', icon: '💼', packageSpec: '@wecom/wecom-openclaw-plugin', nameKey: 'channel.wecom.name', descKey: 'channel.wecom.desc' },
]
