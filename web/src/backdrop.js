// Where nothing composites, an overlay cannot show the desktop through itself:
// the native side hands it the desktop's picture to show under its dim. The
// picture is decoded before it is put up, so it shows whole on the next frame
// rather than some frames after, and a newer view's picture wins over one
// still decoding.
export function backdropShower(element) {
  let turn = 0;
  return async (picture) => {
    const mine = ++turn;
    if (picture) {
      const image = new Image();
      image.src = picture;
      await image.decode().catch(() => {});
      if (mine !== turn) return;
    }
    const backdrop = element();
    backdrop.style.backgroundImage = picture ? `url("${picture}")` : '';
    backdrop.style.display = picture ? 'block' : 'none';
  };
}
