// SPDX-License-Identifier: MIT
#include "world/world.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace vb {

namespace {
constexpr double kPi = 3.14159265358979323846;

double cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
Vec2 sub(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 plus(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }

// Distance along the ray (origin o, unit direction d) to segment p-q, or nullopt.
std::optional<double> ray_segment(Vec2 o, Vec2 d, Vec2 p, Vec2 q) {
  const Vec2 e = sub(q, p);
  const double den = cross(d, e);
  if (std::fabs(den) < 1e-12) return std::nullopt;
  const Vec2 w = sub(p, o);
  const double t = cross(w, e) / den;
  const double u = cross(w, d) / den;
  if (t < 0 || u < 0 || u > 1) return std::nullopt;
  return t;
}

std::optional<double> ray_circle(Vec2 o, Vec2 d, Vec2 c, double r) {
  const Vec2 m = sub(o, c);
  const double b = m.x * d.x + m.y * d.y;
  const double cc = m.x * m.x + m.y * m.y - r * r;
  if (cc <= 0) return 0.0;  // inside
  const double disc = b * b - cc;
  if (disc < 0) return std::nullopt;
  const double t = -b - std::sqrt(disc);
  if (t < 0) return std::nullopt;
  return t;
}

double point_segment(Vec2 p, Vec2 a, Vec2 b) {
  const Vec2 ab = sub(b, a), ap = sub(p, a);
  const double len2 = ab.x * ab.x + ab.y * ab.y;
  double t = len2 > 0 ? (ap.x * ab.x + ap.y * ab.y) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const Vec2 c{a.x + t * ab.x, a.y + t * ab.y};
  return std::hypot(p.x - c.x, p.y - c.y);
}

// The four sides of a box.
void box_sides(Vec2 lo, Vec2 hi, Vec2 out[4][2]) {
  const Vec2 c[4] = {{lo.x, lo.y}, {hi.x, lo.y}, {hi.x, hi.y}, {lo.x, hi.y}};
  for (int i = 0; i < 4; ++i) {
    out[i][0] = c[i];
    out[i][1] = c[(i + 1) % 4];
  }
}
}  // namespace

Vec2 Obstacle::offset_at(SimTime t) const {
  if (!motion || t <= motion->start) return {0, 0};
  if (t >= motion->end || motion->end <= motion->start) return motion->offset_to;
  const double f =
      static_cast<double>(t - motion->start) / static_cast<double>(motion->end - motion->start);
  return {motion->offset_to.x * f, motion->offset_to.y * f};
}

const char* motion_name(Motion m) {
  switch (m) {
    case Motion::kStopped:
      return "stopped";
    case Motion::kForward:
      return "forward";
    case Motion::kBackward:
      return "backward";
    case Motion::kLeft:
      return "left";
    case Motion::kRight:
      return "right";
    case Motion::kOther:
      return "other";
  }
  return "?";
}

World::World() { track_.push_back({0, pose_, motion_}); }

void World::set_pose(Pose p) {
  pose_ = p;
  if (track_.size() == 1) track_.front().pose = p;  // set-up: the track starts here
}

void World::set_speeds(double mps, double dps) {
  speed_ = mps;
  turn_rate_ = dps * kPi / 180.0;
}

Motion World::decode(uint32_t dir, uint32_t spd, uint32_t brk, bool upside_down) {
  // Per side: +1 forward, -1 backward, 0 still; front and rear channel of a side must agree.
  auto wheel = [&](int bit, bool a_channel) {
    if (!((spd >> bit) & 1u) || ((brk >> bit) & 1u)) return 0;
    const bool high = (dir >> bit) & 1u;
    bool forward = a_channel ? high : !high;
    if (upside_down) forward = !forward;
    return forward ? 1 : -1;
  };
  const int fa = wheel(0, true), fb = wheel(1, false), ra = wheel(2, true), rb = wheel(3, false);
  if (fa == 0 && fb == 0 && ra == 0 && rb == 0) return Motion::kStopped;
  if (fa != ra || fb != rb) return Motion::kOther;
  const int right = fa, left = fb;
  if (right == 1 && left == 1) return Motion::kForward;
  if (right == -1 && left == -1) return Motion::kBackward;
  if (right == 1 && left == -1) return Motion::kLeft;
  if (right == -1 && left == 1) return Motion::kRight;
  return Motion::kOther;
}

void World::set_motor_lines(SimTime t, uint32_t dir, uint32_t spd, uint32_t brk) {
  advance(t);
  const Motion m = decode(dir, spd, brk, upside_down_);
  auto side = [&](int bit, bool a) {
    if (!((spd >> bit) & 1u) || ((brk >> bit) & 1u)) return 0;
    bool forward = a ? ((dir >> bit) & 1u) : !((dir >> bit) & 1u);
    if (upside_down_) forward = !forward;
    return forward ? 1 : -1;
  };
  right_ = (side(0, true) + side(2, true)) / 2;
  left_ = (side(1, false) + side(3, false)) / 2;
  if (m != motion_) {
    motion_ = m;
    log_point(t);
  }
}

void World::advance(SimTime t) {
  if (t <= time_) return;
  // Integrate in small steps so that a turn while driving follows an arc.
  const SimTime step = ms(10);
  while (time_ < t) {
    const SimTime dt_ns = std::min(step, t - time_);
    const double dt = static_cast<double>(dt_ns) / 1e9;
    const double v = speed_ * (left_ + right_) / 2.0;
    // Turning in the rover's own frame; seen from above that frame is mirrored upside down.
    const double w = turn_rate_ * (right_ - left_) / 2.0 * (upside_down_ ? -1.0 : 1.0);
    travelled_ += std::fabs(v) * dt;
    pose_.position.x += v * std::cos(pose_.heading) * dt;
    pose_.position.y += v * std::sin(pose_.heading) * dt;
    pose_.heading = std::remainder(pose_.heading + w * dt, 2 * kPi);
    time_ += dt_ns;
    closest_ = std::min(closest_, clearance_m(time_));
  }
  if (motion_ != Motion::kStopped) log_point(t);
}

void World::log_point(SimTime t) {
  if (!track_.empty() && track_.back().time == t) {
    track_.back() = {t, pose_, motion_};
    return;
  }
  track_.push_back({t, pose_, motion_});
}

double World::range_cm(SimTime t, double max_cm) const {
  const Vec2 o = pose_.position;
  const Vec2 d{std::cos(pose_.heading), std::sin(pose_.heading)};
  double best = max_cm / 100.0;
  for (const Obstacle& ob : obstacles_) {
    const Vec2 off = ob.offset_at(t);
    std::optional<double> hit;
    switch (ob.kind) {
      case Obstacle::Kind::kSegment:
        hit = ray_segment(o, d, plus(ob.a, off), plus(ob.b, off));
        break;
      case Obstacle::Kind::kCircle:
        hit = ray_circle(o, d, plus(ob.a, off), ob.radius);
        break;
      case Obstacle::Kind::kBox: {
        Vec2 sides[4][2];
        box_sides(plus(ob.a, off), plus(ob.b, off), sides);
        for (auto& s : sides) {
          const auto h = ray_segment(o, d, s[0], s[1]);
          if (h && (!hit || *h < *hit)) hit = h;
        }
        break;
      }
    }
    if (hit && *hit < best) best = *hit;
  }
  return best * 100.0;
}

double World::clearance_m(SimTime t) const {
  const Vec2 p = pose_.position;
  double best = 1e9;
  for (const Obstacle& ob : obstacles_) {
    const Vec2 off = ob.offset_at(t);
    switch (ob.kind) {
      case Obstacle::Kind::kSegment:
        best = std::min(best, point_segment(p, plus(ob.a, off), plus(ob.b, off)));
        break;
      case Obstacle::Kind::kCircle:
        best = std::min(best, std::max(0.0, std::hypot(p.x - ob.a.x - off.x, p.y - ob.a.y - off.y) -
                                                ob.radius));
        break;
      case Obstacle::Kind::kBox: {
        Vec2 sides[4][2];
        box_sides(plus(ob.a, off), plus(ob.b, off), sides);
        for (auto& s : sides) best = std::min(best, point_segment(p, s[0], s[1]));
        break;
      }
    }
  }
  return best;
}

std::string World::svg(SimTime end) const {
  // Bounds of everything drawn, with a margin.
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  auto grow = [&](Vec2 p) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  };
  for (const TrackPoint& p : track_) grow(p.pose.position);
  grow(pose_.position);
  for (const Obstacle& ob : obstacles_) {
    for (SimTime t : {SimTime{0}, end}) {
      const Vec2 off = ob.offset_at(t);
      if (ob.kind == Obstacle::Kind::kCircle) {
        grow({ob.a.x + off.x - ob.radius, ob.a.y + off.y - ob.radius});
        grow({ob.a.x + off.x + ob.radius, ob.a.y + off.y + ob.radius});
      } else {
        grow(plus(ob.a, off));
        grow(plus(ob.b, off));
      }
    }
  }
  const double margin = 0.5;
  x0 -= margin, y0 -= margin, x1 += margin, y1 += margin;
  const double scale = 100.0;  // pixels per metre
  auto X = [&](double x) { return (x - x0) * scale; };
  auto Y = [&](double y) { return (y1 - y) * scale; };  // y up
  std::ostringstream s;
  s.setf(std::ios::fixed);
  s.precision(1);
  s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << (x1 - x0) * scale << "\" height=\""
    << (y1 - y0) * scale << "\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  for (const Obstacle& ob : obstacles_) {
    const Vec2 off = ob.offset_at(end);
    const char* style =
        ob.motion ? "fill=\"none\" stroke=\"#888\" stroke-width=\"4\" stroke-dasharray=\"8 4\""
                  : "fill=\"none\" stroke=\"#333\" stroke-width=\"4\"";
    switch (ob.kind) {
      case Obstacle::Kind::kSegment:
        s << "<line x1=\"" << X(ob.a.x + off.x) << "\" y1=\"" << Y(ob.a.y + off.y) << "\" x2=\""
          << X(ob.b.x + off.x) << "\" y2=\"" << Y(ob.b.y + off.y) << "\" " << style << "/>\n";
        break;
      case Obstacle::Kind::kCircle:
        s << "<circle cx=\"" << X(ob.a.x + off.x) << "\" cy=\"" << Y(ob.a.y + off.y) << "\" r=\""
          << ob.radius * scale << "\" " << style << "/>\n";
        break;
      case Obstacle::Kind::kBox:
        s << "<rect x=\"" << X(std::min(ob.a.x, ob.b.x) + off.x) << "\" y=\""
          << Y(std::max(ob.a.y, ob.b.y) + off.y) << "\" width=\""
          << std::fabs(ob.b.x - ob.a.x) * scale << "\" height=\""
          << std::fabs(ob.b.y - ob.a.y) * scale << "\" " << style << "/>\n";
        break;
    }
  }
  auto colour = [](Motion m) {
    switch (m) {
      case Motion::kForward:
        return "#2a7";
      case Motion::kBackward:
        return "#c70";
      case Motion::kLeft:
        return "#27c";
      case Motion::kRight:
        return "#a2c";
      case Motion::kStopped:
        return "#999";
      case Motion::kOther:
        return "#c22";
    }
    return "#000";
  };
  for (size_t i = 1; i < track_.size(); ++i) {
    const TrackPoint& a = track_[i - 1];
    const TrackPoint& b = track_[i];
    s << "<line x1=\"" << X(a.pose.position.x) << "\" y1=\"" << Y(a.pose.position.y) << "\" x2=\""
      << X(b.pose.position.x) << "\" y2=\"" << Y(b.pose.position.y) << "\" stroke=\""
      << colour(a.motion) << "\" stroke-width=\"3\"/>\n";
  }
  for (const TrackPoint& m : ticks_) {
    s << "<circle cx=\"" << X(m.pose.position.x) << "\" cy=\"" << Y(m.pose.position.y)
      << "\" r=\"2\" fill=\"#000\"/>\n";
  }
  if (stop_) {
    const double x = X(stop_->pose.position.x), y = Y(stop_->pose.position.y);
    s << "<line x1=\"" << x - 8 << "\" y1=\"" << y - 8 << "\" x2=\"" << x + 8 << "\" y2=\"" << y + 8
      << "\" stroke=\"#c22\" stroke-width=\"3\"/>\n<line x1=\"" << x - 8 << "\" y1=\"" << y + 8
      << "\" x2=\"" << x + 8 << "\" y2=\"" << y - 8 << "\" stroke=\"#c22\" stroke-width=\"3\"/>\n";
  }
  s << "<circle cx=\"" << X(pose_.position.x) << "\" cy=\"" << Y(pose_.position.y)
    << "\" r=\"7\" fill=\"none\" stroke=\"#c22\" stroke-width=\"3\"/>\n";
  s << "<text x=\"8\" y=\"18\" font-family=\"sans-serif\" font-size=\"14\">forward: green, left: "
       "blue, "
       "right: purple, backward: orange, stopped: grey; dots: ticks; red cross: stop; red ring: "
       "end</text>\n";
  s << "</svg>\n";
  return s.str();
}

}  // namespace vb
