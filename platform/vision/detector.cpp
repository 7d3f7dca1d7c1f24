#include "platform/vision/detector.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <unordered_map>

#include "platform/vision/detail/cv_image.hpp"
#include "platform/vision/detail/detect_core.hpp"
#include "platform/vision/detail/features.hpp"
#include "platform/vision/detail/pack_vocabulary.hpp"

namespace vision {
namespace {
constexpr int kAlignSide = 64;  // longer side of the thumbnail the corners are aligned with
// The frame is shrunk for the alignment where the picture shows more than kShrinkAbove
// times the thumbnail's size, to kShrinkTo times it.
constexpr double kShrinkAbove = 6, kShrinkTo = 1.5;
}  // namespace

CameraModel CameraModel::ForFrame(int width, int height) {
  const float w = static_cast<float>(width);
  // Frame coordinates put pixel centres on whole numbers: the middle of a frame w pixels
  // wide is at (w - 1) / 2, where the renderer's w / 2 (pixel edges) falls too.
  return {w, w, (w - 1) * 0.5f, (static_cast<float>(height) - 1) * 0.5f};
}

std::array<float, 16> PoseFromCorners(const std::array<Point2, 4>& corners, float picture_width,
                                      float picture_height, const CameraModel& camera) {
  const float hw = 0.5f;
  const float hh = 0.5f * picture_height / picture_width;
  const std::vector<cv::Point3f> object{{-hw, -hh, 0}, {hw, -hh, 0}, {hw, hh, 0}, {-hw, hh, 0}};
  std::vector<cv::Point2f> image;
  for (const Point2& p : corners) image.emplace_back(p.x, p.y);
  const cv::Matx33d k(camera.fx, 0, camera.cx, 0, camera.fy, camera.cy, 0, 0, 1);
  cv::Mat rvec, tvec;
  std::array<float, 16> pose{};
  if (!cv::solvePnP(object, image, k, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE)) {
    return pose;
  }
  cv::Matx33d r;
  cv::Rodrigues(rvec, r);
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row)
      pose[static_cast<std::size_t>(col * 4 + row)] = static_cast<float>(r(row, col));
  }
  for (int row = 0; row < 3; ++row)
    pose[static_cast<std::size_t>(12 + row)] = static_cast<float>(tvec.at<double>(row));
  pose[15] = 1;
  return pose;
}

std::shared_ptr<const PictureIndex> BuildPictureIndex(const std::vector<trackerdata::TrackerData>& pictures,
                                                      const PackVocabulary* vocabulary) {
  auto index = std::make_shared<PictureIndex>();
  // The vocabulary's entry of each picture; all of them, or none is used.
  std::vector<const PackVocabulary::Picture*> entries(pictures.size(), nullptr);
  for (std::size_t i = 0; vocabulary && i < pictures.size(); ++i) {
    const trackerdata::TrackerData& d = pictures[i];
    if (d.kind != trackerdata::DescriptorKind::Orb || d.keypoints.empty()) continue;
    if (!(entries[i] = vocabulary->find(d))) vocabulary = nullptr;
  }
  std::vector<cv::Mat> blocks;
  std::vector<int> leaves;  // of the stacked rows, from the vocabulary
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const trackerdata::TrackerData& d = pictures[i];
    PictureIndex::Picture p;
    p.name = d.name;
    p.width = static_cast<int>(d.width);
    p.height = static_cast<int>(d.height);
    if (d.kind == trackerdata::DescriptorKind::Orb && !d.keypoints.empty()) {
      for (const trackerdata::TrackerKeypoint& k : d.keypoints) p.points.emplace_back(k.x, k.y);
      p.descriptors = cv::Mat(static_cast<int>(d.keypoints.size()), static_cast<int>(d.descriptor_size),
                              CV_8U, const_cast<std::uint8_t*>(d.descriptors.data()))
                          .clone();
      p.first_row = static_cast<int>(index->owner.size());
      for (int r = 0; r < p.descriptors.rows; ++r) p.bits.push_back(detail::ToBits(p.descriptors.ptr(r)));
      if (d.thumbnail_width > 0) {
        const cv::Mat stored(static_cast<int>(d.thumbnail_height), static_cast<int>(d.thumbnail_width), CV_8U,
                             const_cast<std::uint8_t*>(d.thumbnail.data()));
        // The alignment costs in proportion to the thumbnail's pixels; shrunk to 64 pixels it
        // places the corners as closely as at 160 on the bench (0.33 against 0.31 px) in
        // less than half the time.
        const double shrink = static_cast<double>(kAlignSide) / std::max(stored.cols, stored.rows);
        if (shrink < 1) {
          const cv::Size size(std::max(1, static_cast<int>(std::lround(stored.cols * shrink))),
                              std::max(1, static_cast<int>(std::lround(stored.rows * shrink))));
          cv::resize(stored, p.thumbnail, size, 0, 0, cv::INTER_AREA);
        } else {
          p.thumbnail = stored.clone();
        }
      }
      blocks.push_back(p.descriptors);
      if (vocabulary) {
        const auto& from = entries[i]->leaves;
        leaves.insert(leaves.end(), from.begin(), from.end());
      }
      index->owner.insert(index->owner.end(), d.keypoints.size(), static_cast<int>(index->pictures.size()));
    }
    index->pictures.push_back(std::move(p));
  }
  if (!blocks.empty()) {
    cv::vconcat(blocks, index->descriptors);
    if (vocabulary) {
      index->vocabulary = vocabulary->tree;
      index->vocabulary.index(index->descriptors, leaves, index->owner);
      index->pack_vocabulary = true;
    } else {
      index->vocabulary.train(index->descriptors, detail::kTreeBranching, detail::kTreeDepth);
      index->vocabulary.index(index->descriptors, index->owner);
    }
    index->searchable = true;
  }
  return index;
}

bool UsesPackVocabulary(const PictureIndex& index) { return index.pack_vocabulary; }

std::size_t PictureCount(const PictureIndex& index) { return index.pictures.size(); }
const std::string& PictureName(const PictureIndex& index, int id) {
  return index.pictures.at(static_cast<std::size_t>(id)).name;
}

namespace detail {

std::array<cv::Point2f, 4> ProjectCorners(const cv::Matx33d& h, int width, int height) {
  const double w = width, ht = height;
  const std::array<cv::Point2d, 4> src{{{0, 0}, {w, 0}, {w, ht}, {0, ht}}};
  std::array<cv::Point2f, 4> out;
  for (std::size_t i = 0; i < 4; ++i) {
    const cv::Vec3d v = h * cv::Vec3d(src[i].x, src[i].y, 1);
    const double z = std::abs(v[2]) < 1e-12 ? 1e-12 : v[2];
    out[i] = cv::Point2f(static_cast<float>(v[0] / z), static_cast<float>(v[1] / z));
  }
  return out;
}

bool PlausibleQuad(const std::array<cv::Point2f, 4>& q, cv::Size frame) {
  // Convex with the picture's orientation kept (no mirror): all cross products positive.
  double min_side = 1e9, max_side = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const cv::Point2f a = q[i], b = q[(i + 1) % 4], c = q[(i + 2) % 4];
    const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
    if (!(cross > 0)) return false;
    const double side = std::hypot(b.x - a.x, b.y - a.y);
    min_side = std::min(min_side, side);
    max_side = std::max(max_side, side);
    if (std::abs(a.x) > 4.0 * frame.width || std::abs(a.y) > 4.0 * frame.height) return false;
  }
  if (min_side < 20 || max_side > 6 * min_side) return false;
  const double area =
      0.5 * std::abs((q[2].x - q[0].x) * (q[3].y - q[1].y) - (q[3].x - q[1].x) * (q[2].y - q[0].y));
  return area > 900;
}

namespace {

// Frame keypoints near where the picture's keypoints land under `h`, matched by
// descriptor: many more correspondences than the first pass, for an accurate fit.
void GuidedMatches(const PictureIndex::Picture& pic, const cv::Matx33d& h,
                   const std::vector<cv::KeyPoint>& kps, const std::vector<Bits256>& desc, cv::Size frame,
                   float radius, std::vector<cv::Point2f>& src, std::vector<cv::Point2f>& dst) {
  // Cells as wide as the search radius: a keypoint's neighbours are then all in the 3 x 3
  // cells around its own, and few points outside the radius are looked at.
  const float cell_size = std::max(1.0f, radius);
  // A flat grid over the frame and one cell around it: a projected point further out is
  // no cell's neighbour of a keypoint. Its buffers stay with the thread between calls.
  struct Grid {
    std::vector<cv::Point2f> projected;
    std::vector<int> cell_of;        // per projected point, -1 when off the grid
    std::vector<int> start;          // per cell, into `points`; one more at the end
    std::vector<int> points;         // point ids, cell by cell, in point order within a cell
    std::vector<cv::Point2f> where;  // their projected positions, side by side
    std::vector<int> fill;
  };
  thread_local Grid g;
  const int cols = static_cast<int>(std::ceil(static_cast<float>(frame.width) / cell_size)) + 2;
  const int rows = static_cast<int>(std::ceil(static_cast<float>(frame.height) / cell_size)) + 2;
  cv::perspectiveTransform(pic.points, g.projected, cv::Mat(h));
  const int n = static_cast<int>(g.projected.size());
  g.cell_of.assign(static_cast<std::size_t>(n), -1);
  g.start.assign(static_cast<std::size_t>(cols * rows + 1), 0);
  for (int i = 0; i < n; ++i) {
    const cv::Point2f p = g.projected[static_cast<std::size_t>(i)];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::abs(p.x) > 1e5f || std::abs(p.y) > 1e5f) continue;
    const int cx = static_cast<int>(std::floor(p.x / cell_size)) + 1,
              cy = static_cast<int>(std::floor(p.y / cell_size)) + 1;
    if (cx < 0 || cy < 0 || cx >= cols || cy >= rows) continue;
    g.cell_of[static_cast<std::size_t>(i)] = cy * cols + cx;
    ++g.start[static_cast<std::size_t>(cy * cols + cx + 1)];
  }
  for (std::size_t c = 1; c < g.start.size(); ++c) g.start[c] += g.start[c - 1];
  g.points.resize(static_cast<std::size_t>(g.start.back()));
  g.where.resize(g.points.size());
  g.fill.assign(g.start.begin(), g.start.end() - 1);
  for (int i = 0; i < n; ++i) {
    const int c = g.cell_of[static_cast<std::size_t>(i)];
    if (c < 0) continue;
    const auto at = static_cast<std::size_t>(g.fill[static_cast<std::size_t>(c)]++);
    g.points[at] = i;
    g.where[at] = g.projected[static_cast<std::size_t>(i)];
  }
  src.clear();
  dst.clear();
  for (int q = 0; q < static_cast<int>(kps.size()); ++q) {
    const cv::Point2f fp = kps[static_cast<std::size_t>(q)].pt;
    const int cx = static_cast<int>(std::floor(fp.x / cell_size)) + 1,
              cy = static_cast<int>(std::floor(fp.y / cell_size)) + 1;
    // The closest descriptor in the radius and the second closest distance; of equally
    // close ones, the lowest point id, so the outcome does not hang on the grid.
    int best = -1, best_d = 65, second_d = 256;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int x = cx + dx, y = cy + dy;
        if (x < 0 || y < 0 || x >= cols || y >= rows) continue;
        const auto cell = static_cast<std::size_t>(y * cols + x);
        for (int k = g.start[cell]; k < g.start[cell + 1]; ++k) {
          const cv::Point2f d = g.where[static_cast<std::size_t>(k)] - fp;
          if (d.x * d.x + d.y * d.y > radius * radius) continue;
          const int i = g.points[static_cast<std::size_t>(k)];
          const int dist = Hamming(desc[static_cast<std::size_t>(q)], pic.bits[static_cast<std::size_t>(i)]);
          if (dist < best_d) {
            second_d = best_d;
            best_d = dist;
            best = i;
          } else {
            if (dist == best_d && best >= 0 && i < best) best = i;
            if (dist < second_d) second_d = dist;
          }
        }
      }
    }
    if (best >= 0 && best_d < 0.9 * second_d) {
      src.push_back(pic.points[static_cast<std::size_t>(best)]);
      dst.push_back(fp);
    }
  }
}

// Aligns the picture's thumbnail with the frame (enhanced correlation, homography model):
// keypoints place the picture to a pixel or two, the alignment to a fraction of one.
// Keeps `h` when the alignment fails, wanders off, or does not correlate well.
void Align(const PictureIndex::Picture& pic, const cv::Mat& gray, cv::Matx33d& h) {
  if (pic.thumbnail.empty()) return;
  const double sx = static_cast<double>(pic.thumbnail.cols) / pic.width;
  const double sy = static_cast<double>(pic.thumbnail.rows) / pic.height;
  // Thumbnail pixel (i, j) averages [i, i+1) x [j, j+1) of it scaled, so its centre, where
  // the alignment samples it, is at picture coordinates (i + 0.5) / sx.
  const cv::Matx33d scale(sx, 0, -0.5, 0, sy, -0.5, 0, 0, 1);
  const auto before = ProjectCorners(h, pic.width, pic.height);
  double longest = 0;
  for (std::size_t i = 0; i < 4; ++i) longest = std::max(longest, cv::norm(before[(i + 1) % 4] - before[i]));
  // The alignment corrects a keypoint fit by a few pixels; a larger move means it slid
  // onto something else.
  const double max_move = std::max(8.0, 0.12 * longest);
  // The alignment converts and differentiates all of its input image before its first
  // step: it gets only the part of the frame the picture can reach.
  const auto margin = static_cast<float>(max_move + 4);
  float x0 = before[0].x, y0 = before[0].y, x1 = x0, y1 = y0;
  for (const cv::Point2f& p : before) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  const cv::Rect box =
      cv::Rect(
          cv::Point(static_cast<int>(std::floor(x0 - margin)), static_cast<int>(std::floor(y0 - margin))),
          cv::Point(static_cast<int>(std::ceil(x1 + margin)), static_cast<int>(std::ceil(y1 + margin)))) &
      cv::Rect(0, 0, gray.cols, gray.rows);
  if (box.width < 8 || box.height < 8) return;
  // The alignment samples the frame at the thumbnail's pixels without averaging. A picture
  // shown far larger than its thumbnail (a card filling the frame) aliases so, and the
  // corners come out up to 1.7 px off: the frame is shrunk first. Up to 6 times the
  // thumbnail's size (every card of the bench), shrinking loses more than it gains.
  const double ratio = longest / std::max(pic.thumbnail.cols, pic.thumbnail.rows);
  const int down = ratio > kShrinkAbove ? static_cast<int>(ratio / kShrinkTo) : 1;
  cv::Mat region = gray(box);
  if (down > 1) {
    cv::Mat small;
    cv::resize(region, small, cv::Size(std::max(1, region.cols / down), std::max(1, region.rows / down)), 0,
               0, cv::INTER_AREA);
    region = small;
  }
  const double kx = static_cast<double>(region.cols) / box.width,
               ky = static_cast<double>(region.rows) / box.height;
  // Frame pixel centre p lands on (p - box + 0.5) * k - 0.5 of the shrunk region.
  const cv::Matx33d shift(kx, 0, (0.5 - box.x) * kx - 0.5, 0, ky, (0.5 - box.y) * ky - 0.5, 0, 0, 1);
  cv::Mat warp;
  cv::Mat(shift * h * scale.inv()).convertTo(warp, CV_32F);
  // Without smoothing the corners came out a little closer on the bench; stopping once
  // the update is below 3e-2 rather than 1e-3 leaves them where they were and saves more
  // than a third of the iterations.
  try {
    const double rho = cv::findTransformECC(
        pic.thumbnail, region, warp, cv::MOTION_HOMOGRAPHY,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 3e-2), cv::noArray(), 1);
    if (!(rho > 0.6)) return;
  } catch (const cv::Exception&) {
    return;  // did not converge
  }
  cv::Mat w64;
  warp.convertTo(w64, CV_64F);
  const cv::Matx33d refined = shift.inv() * cv::Matx33d(w64) * scale;
  const auto after = ProjectCorners(refined, pic.width, pic.height);
  for (std::size_t i = 0; i < 4; ++i) {
    if (cv::norm(after[i] - before[i]) > max_move) return;
  }
  if (!PlausibleQuad(after, gray.size())) return;
  h = refined;
}

// A frame of little contrast (low light, haze) stretched to the full range, so that its
// corners clear the same FAST threshold as those of a well-lit one; ORB's descriptors
// compare intensities and do not change. The ends are the 0.5 % points of a sample of the
// pixels; a frame that spans most of the range already is left alone, since a stretch
// there only raises the noise.
cv::Mat Stretched(const cv::Mat& gray) {
  std::array<int, 256> hist{};
  int n = 0;
  for (int y = 0; y < gray.rows; y += 2) {
    const std::uint8_t* row = gray.ptr<std::uint8_t>(y);
    for (int x = 0; x < gray.cols; x += 2, ++n) ++hist[row[x]];
  }
  const int tail = n / 200;
  int lo = 0, hi = 255;
  for (int acc = 0; lo < 255 && (acc += hist[static_cast<std::size_t>(lo)]) <= tail;) ++lo;
  for (int acc = 0; hi > 0 && (acc += hist[static_cast<std::size_t>(hi)]) <= tail;) --hi;
  if (hi - lo >= 200 || hi <= lo) return gray;
  cv::Mat out;
  const double a = 255.0 / (hi - lo);
  gray.convertTo(out, CV_8U, a, -lo * a);
  return out;
}

bool Fit(const std::vector<cv::Point2f>& src, const std::vector<cv::Point2f>& dst, double threshold,
         cv::Matx33d& h, std::vector<uchar>& mask) {
  if (src.size() < 8) return false;
  // USAC's sampling stops far earlier than plain RANSAC on these mostly clean matches,
  // for as many finds on the bench.
  cv::Mat hm = cv::findHomography(src, dst, cv::USAC_FAST, threshold, mask, 2000, 0.995);
  if (hm.empty()) return false;
  h = cv::Matx33d(hm);
  return true;
}

}  // namespace

std::vector<Found> DetectInGray(const PictureIndex& index, const cv::Mat& gray,
                                const DetectorOptions& options) {
  std::vector<Found> found;
  if (!index.searchable) return found;
  std::vector<cv::KeyPoint> kps;
  cv::Mat desc;
  const cv::Mat feat_gray = Stretched(gray);
  FrameOrb(options.frame_features)->detectAndCompute(feat_gray, cv::noArray(), kps, desc);
  for (cv::KeyPoint& k : kps) k.pt = FullScale(k);
  if (kps.size() < 8) return found;

  // First pass: votes per picture from nearest neighbours clearly better than any other
  // picture's.
  std::vector<Bits256> bits;
  bits.reserve(static_cast<std::size_t>(desc.rows));
  for (int q = 0; q < desc.rows; ++q) bits.push_back(ToBits(desc.ptr(q)));
  std::unordered_map<int, std::vector<std::pair<int, int>>> votes;  // picture -> (query, row)
  thread_local std::vector<Vocabulary::Match> matches;
  index.vocabulary.match_all(bits, matches);
  for (int q = 0; q < desc.rows; ++q) {
    const auto& m = matches[static_cast<std::size_t>(q)];
    if (m.row < 0 || m.distance > 64) continue;
    if (m.distance >= 0.8 * m.second_distance) continue;
    votes[index.owner[static_cast<std::size_t>(m.row)]].emplace_back(q, m.row);
  }
  std::vector<std::pair<int, int>> ranked;  // (votes, picture)
  for (const auto& [pic, v] : votes) {
    if (v.size() >= 8) ranked.emplace_back(static_cast<int>(v.size()), pic);
  }
  std::sort(ranked.begin(), ranked.end(), std::greater<>());
  if (ranked.size() > 8) ranked.resize(8);

  for (const auto& [count, id] : ranked) {
    const PictureIndex::Picture& pic = index.pictures[static_cast<std::size_t>(id)];
    const int first_row = pic.first_row;
    std::vector<cv::Point2f> src, dst;
    for (const auto& [q, row] : votes[id]) {
      src.push_back(pic.points[static_cast<std::size_t>(row - first_row)]);
      dst.push_back(kps[static_cast<std::size_t>(q)].pt);
    }
    cv::Matx33d h;
    std::vector<uchar> mask;
    if (!Fit(src, dst, 6.0, h, mask)) continue;
    if (cv::countNonZero(mask) < 8 || !PlausibleQuad(ProjectCorners(h, pic.width, pic.height), gray.size()))
      continue;

    // Then rounds of guided matching under the current fit, each with a tighter fit.
    int inliers = 0;
    bool ok = false;
    // Tighter rounds were tried: they keep fewer, not better, matches and the corners
    // come out worse, since ORB places keypoints only to about a pixel of their level.
    constexpr std::array<float, 2> kRadius{8, 8};
    constexpr std::array<double, 2> kThreshold{3, 3};
    constexpr int kEnoughInliers = 60;
    for (std::size_t round = 0; round < kRadius.size(); ++round) {
      GuidedMatches(pic, h, kps, bits, gray.size(), kRadius[round], src, dst);
      cv::Matx33d h2;
      if (!Fit(src, dst, kThreshold[round], h2, mask)) break;
      inliers = cv::countNonZero(mask);
      if (inliers < options.min_inliers) break;
      if (!PlausibleQuad(ProjectCorners(h2, pic.width, pic.height), gray.size())) break;
      h = h2;
      ok = true;
      // A second round under a fit this well supported changed neither finds nor corners
      // on the bench.
      if (inliers >= kEnoughInliers) break;
    }
    if (!ok) continue;
    Align(pic, gray, h);
    Found f;
    f.id = id;
    f.homography = h;
    f.inliers = inliers;
    for (std::size_t i = 0; i < mask.size(); ++i) {
      if (mask[i]) {
        f.picture_points.push_back(src[i]);
        f.frame_points.push_back(dst[i]);
      }
    }
    found.push_back(std::move(f));
  }
  return found;
}

Recognition MakeRecognition(const PictureIndex& index, const Found& f, cv::Size frame,
                            const CameraModel& camera) {
  const PictureIndex::Picture& pic = index.pictures[static_cast<std::size_t>(f.id)];
  Recognition r;
  r.name = pic.name;
  r.id = f.id;
  r.inliers = f.inliers;
  const auto q = ProjectCorners(f.homography, pic.width, pic.height);
  for (std::size_t i = 0; i < 4; ++i) r.corners[i] = {q[i].x, q[i].y};
  const CameraModel cam = camera.fx > 0 ? camera : CameraModel::ForFrame(frame.width, frame.height);
  r.pose = PoseFromCorners(r.corners, static_cast<float>(pic.width), static_cast<float>(pic.height), cam);
  return r;
}

}  // namespace detail

struct Detector::Impl {
  DetectorOptions options;
  std::shared_ptr<const PictureIndex> index;
};

Detector::Detector(DetectorOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = options; }
Detector::~Detector() = default;
Detector::Detector(Detector&&) noexcept = default;
Detector& Detector::operator=(Detector&&) noexcept = default;

void Detector::load(std::shared_ptr<const PictureIndex> index) { impl_->index = std::move(index); }

std::vector<Recognition> Detector::detect(const ImageView& frame) {
  cv::Mat gray = detail::ToGray(frame);
  std::vector<Recognition> out;
  if (!impl_->index) return out;
  for (const detail::Found& f : detail::DetectInGray(*impl_->index, gray, impl_->options)) {
    out.push_back(detail::MakeRecognition(*impl_->index, f, gray.size(), impl_->options.camera));
  }
  return out;
}

}  // namespace vision
