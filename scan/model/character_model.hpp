#pragma once
// A character's 3D figure on its scan-scene object: the standing figure and the two poses its
// animator plays ("Pose1", "Pose2"), each an OBJ model read at run time through ObjectLoader
// the first time the character appears. The figures are modelled with y up and the face
// towards -z; on a medallion they stand out of the picture (its -z) facing its bottom edge.
// A model file that is missing is one warning and a magenta box in its place.
#include "platform/engine/game_object.hpp"

#include <string>
#include <vector>

namespace tazo {

class CharacterModel : public engine::Component {
 public:
  // Scene-configured: the folder of the model's files (ending with a separator) and its name;
  // the files are NAME.obj, NAME_Pose1.obj and NAME_Pose2.obj.
  std::string directoryPath;
  std::string modelName;

  // The state whose figure is shown: "" (standing), "Pose1" or "Pose2".
  const std::string& shown() const;

 protected:
  void on_enable() override;
  void update() override;

 private:
  void Load();
  void ShowPose();

  struct Figure {
    std::string state;
    engine::Ref<engine::GameObject> object;
  };
  std::vector<Figure> figures_;
  int shown_ = -1;
  bool loaded_ = false;
};

}  // namespace tazo
