// The channels area's public face. So far it holds the channel plugins the first-run wizard installs;
// the channel screens join it here.
export { CHANNEL_CHOICES, type ChannelChoice, type ChannelChoiceId } from './lib/channelChoices'
