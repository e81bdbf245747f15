// SPDX-License-Identifier: MIT
// The world model: how it reads the motor lines in each attitude, how the pose follows the
// motion, what the lidar's ray meets, and the scenario section that builds it.
#include "world/world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/board.h"
#include "devices/motor_monitor.h"
#include "scenario/scenario.h"

using vb::Motion;
using vb::World;

namespace {

constexpr double kPi = 3.14159265358979323846;

double degrees(double rad) {
  double d = rad * 180.0 / kPi;
  while (d < 0) d += 360.0;
  while (d >= 360.0) d -= 360.0;
  return d;
}

}  // namespace

TEST(WorldMotorLines, TheMotionsOfEachAttitudeMoveTheRoverAsNamed) {
  // The drive patterns for orientation true (upright) and false (upside down): in each attitude
  // the rover does what the operation is called, named in its own frame.
  struct Case {
    const char* what;
    uint32_t dir, spd, brk;
    bool upside_down;
    Motion motion;
  };
  const Case cases[] = {
      {"forward upright", 0x5, 0xF, 0, false, Motion::kForward},
      {"backward upright", 0xA, 0xF, 0, false, Motion::kBackward},
      {"left upright", 0xF, 0xF, 0, false, Motion::kLeft},
      {"right upright", 0x0, 0xF, 0, false, Motion::kRight},
      {"stop", 0x0, 0x0, 0, false, Motion::kStopped},
      {"forward upside down", 0xA, 0xF, 0, true, Motion::kForward},
      {"backward upside down", 0x5, 0xF, 0, true, Motion::kBackward},
      {"left upside down", 0x0, 0xF, 0, true, Motion::kLeft},
      {"right upside down", 0xF, 0xF, 0, true, Motion::kRight},
      {"stop upside down", 0x0, 0x0, 0, true, Motion::kStopped},
      {"upright pattern upside down", 0x5, 0xF, 0, true, Motion::kBackward},
      {"brakes on", 0x5, 0xF, 0xF, false, Motion::kStopped},
      {"front and rear disagree", 0x1, 0xF, 0, false, Motion::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(World::decode(c.dir, c.spd, c.brk, c.upside_down), c.motion) << c.what;
  }
}

TEST(WorldMotorLines, ThePoseFollowsTheMotionAndUpsideDownTheTurnsMirror) {
  struct Case {
    const char* what;
    bool upside_down;
    uint32_t dir;
    double x, y, heading_deg;  // after one second from (0, 0) facing north
  };
  const Case cases[] = {
      {"forward", false, 0x5, 0.0, 0.3, 90},
      {"backward", false, 0xA, 0.0, -0.3, 90},
      {"left: counter-clockwise from above", false, 0xF, 0.0, 0.0, 135},
      {"right: clockwise", false, 0x0, 0.0, 0.0, 45},
      {"forward upside down", true, 0xA, 0.0, 0.3, 90},
      // Rolled over, its own left lies on the right seen from above.
      {"left upside down: clockwise from above", true, 0x0, 0.0, 0.0, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.set_pose({{0, 0}, kPi / 2});
    w.set_upside_down(c.upside_down);
    w.set_motor_lines(0, c.dir, 0xF, 0);
    w.advance(vb::sec(1));
    EXPECT_NEAR(w.pose().position.x, c.x, 1e-9);
    EXPECT_NEAR(w.pose().position.y, c.y, 1e-9);
    EXPECT_NEAR(degrees(w.pose().heading), c.heading_deg, 1e-6);
    EXPECT_NEAR(w.distance_travelled_m(), std::fabs(c.y), 1e-9);
  }
}

TEST(WorldLidar, TheRayMeetsTheNearestObstacleAhead) {
  World w;
  w.set_pose({{0, 0}, kPi / 2});  // facing north
  EXPECT_DOUBLE_EQ(w.range_cm(0, 4000), 4000) << "nothing ahead";
  vb::Obstacle wall;
  wall.a = {-1, 3};
  wall.b = {1, 3};
  w.add(wall);
  EXPECT_NEAR(w.range_cm(0), 300, 1e-9);
  vb::Obstacle box;
  box.kind = vb::Obstacle::Kind::kBox;
  box.a = {-0.5, 2};
  box.b = {0.5, 2.5};
  w.add(box);
  EXPECT_NEAR(w.range_cm(0), 200, 1e-9) << "the nearer one";
  vb::Obstacle post;
  post.kind = vb::Obstacle::Kind::kCircle;
  post.a = {0, 1.5};
  post.radius = 0.25;
  post.motion = vb::ObstacleMotion{{2, 0}, vb::sec(1), vb::sec(2)};  // moves out of the way
  w.add(post);
  EXPECT_NEAR(w.range_cm(0), 125, 1e-9);
  EXPECT_NEAR(w.range_cm(vb::ms(1500)), 200, 1e-9) << "half-way: one metre to the side";
  EXPECT_NEAR(w.clearance_m(0), 1.25, 1e-9);
  // Looking east, past every obstacle.
  w.set_pose({{0, 0}, 0});
  EXPECT_DOUBLE_EQ(w.range_cm(vb::sec(2), 4000), 4000);
}

TEST(WorldDrawing, ThePathShowsObstaclesTrackTicksAndStop) {
  World w;
  vb::Obstacle wall;
  wall.a = {-1, 3};
  wall.b = {1, 3};
  w.add(wall);
  w.set_motor_lines(0, 0x5, 0xF, 0);
  w.note_tick(vb::ms(500));
  w.set_motor_lines(vb::sec(1), 0x0, 0x0, 0);
  w.note_stop(vb::sec(1));
  const std::string svg = w.svg(vb::sec(2));
  EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
  EXPECT_NE(svg.find("stroke=\"#333\""), std::string::npos) << "the wall";
  EXPECT_NE(svg.find("stroke=\"#2a7\""), std::string::npos) << "the forward track";
  EXPECT_NE(svg.find("r=\"2\" fill=\"#000\""), std::string::npos) << "the tick";
  EXPECT_NE(svg.find("stroke=\"#c22\" stroke-width=\"3\"/>\n<line"), std::string::npos)
      << "the stop cross";
}

TEST(WorldSection, RejectsWhatItCannotBuild) {
  for (const char* text : {
           "world: {roverr: {x: 1}}",
           "world: {rover: {z: 1}}",
           "world: {obstacles: [{segment: [[0, 1]]}]}",
           "world: {obstacles: [{circle: [0, 1]}]}",
           "world: {obstacles: [{circle: [0, 1], radius: 0.2, box: [[0, 0], [1, 1]]}]}",
           "world: {obstacles: [{box: [[0, 0], [1, 1]], move: {to: [2, 2]}}]}",
           "world: {obstacles: [{box: [[0, 0], [1, 1]], move: {start: 1s, end: 2s}}]}",
           "world: {lidar: {noise: -1}}",
           "world: {speed: -0.3}",
       }) {
    SCOPED_TRACE(text);
    vb::Board board;
    vb::RunContext ctx;
    EXPECT_THROW(vb::apply_scenario(vb::load_scenario_text(text), board, ctx), vb::ScenarioError);
  }
}

TEST(WorldSection, WiresTheSensorsToTheWorld) {
  vb::Board board;
  vb::RunContext ctx;
  vb::apply_scenario(vb::load_scenario_text(R"(
world:
  rover: {x: 1, y: 2, heading: 0}
  upside_down: true
  obstacles: [{segment: [[3, 0], [3, 5]]}]
)"),
                     board, ctx);
  ASSERT_NE(ctx.world, nullptr);
  EXPECT_TRUE(ctx.world->upside_down());
  ASSERT_NE(ctx.motors, nullptr);
  EXPECT_FALSE(ctx.motors->upright()) << "the motor monitor takes the world's attitude";
  EXPECT_NEAR(ctx.world->range_cm(board.now()), 200, 1e-9);
  nlohmann::json summary;
  for (const auto& add : ctx.summary) add(summary);
  EXPECT_EQ(summary["world"]["final_pose"]["x_m"], 1.0);
  EXPECT_EQ(summary["world"]["upside_down"], true);
  EXPECT_EQ(summary["world"]["ticks"], 0);
}
