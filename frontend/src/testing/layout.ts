// jsdom lays nothing out: every element is 0 px tall. The windowed lists draw the entries that fit
// their scroller's viewport, so here a scroller's viewport is `viewport_height` px tall (a test may
// change it, and the change lasts until the test ends).
export const test_layout = { viewport_height: 700 };

const SCROLLERS = ['sidebar-items', 'fields-content'];
export const DEFAULT_VIEWPORT_HEIGHT = test_layout.viewport_height;

Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
  configurable: true,
  get(this: HTMLElement) {
    return SCROLLERS.some((name) => this.classList.contains(name)) ? test_layout.viewport_height : 0;
  },
});
