export const MAKER_URL = 'https://keldrin.app';
export const APP_VERSION = '0.1.0';
