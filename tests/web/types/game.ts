// A game's use of the page interface, as its developers would write it.
const version: string = window.qmAppVer ?? 'outside Quillmarsh';
const edition: string | undefined = window.qmAppEdition;

let frameBudgetMs = 16;
window.addEventListener('qmvisibility', (e) => {
  frameBudgetMs = e.detail.hidden ? 250 : 16;
});
window.addEventListener('qmresume', (e: Event) => {
  console.log('woke', e.type, version, edition, frameBudgetMs);
});

async function openShop(): Promise<void> {
  const done: null | undefined = await window.qmOpenExternal?.('https://example.org/shop');
  await window.qmFullscreen?.();
  await window.qmMini?.();
  window.qmAppMini?.();
  console.log(done);
}
void openShop();
