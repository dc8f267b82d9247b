// The two textures a repeated screen pass alternates between, so that no
// iteration samples the texture it draws into: the renderer's composite
// texture and a scratch texture of the same size and format. The last
// iteration always draws into the composite texture, which therefore holds
// the finished image.
#pragma once

#include <memory>

class TKarvonaTexture;
class TRenderer;
class TTexture;

class TPassPingPong
{
public:
  TPassPingPong();
  ~TPassPingPong();
  TPassPingPong(const TPassPingPong&) = delete;
  TPassPingPong& operator=(const TPassPingPong&) = delete;

  // Attaches the target of iteration (of count; alternating when
  // alternate, else always the composite texture) as Color_0 of the
  // renderer's default buffer. Returns what the iteration before drew
  // into (null for the first), the image a further iteration reads.
  TTexture* BeginIteration(TRenderer& renderer, int iteration, int count, bool alternate);
  // Whether texture is the composite or the scratch texture of renderer.
  bool IsOwnTarget(const TRenderer* renderer, const TTexture* texture) const;
  // Frees the scratch texture, detaching it from the renderer first.
  void Release(TRenderer* renderer);

private:
  TTexture* Scratch(TRenderer& renderer);

  std::unique_ptr<TKarvonaTexture> FScratch;
  TTexture* FLastWritten = nullptr;
};
