export const MAKER_URL = 'https://keldrin.app';
// Set by the build from the CMake project's version (vite.config.ts).
declare const __KELDRIN_VERSION__: string;
export const APP_VERSION = __KELDRIN_VERSION__;
